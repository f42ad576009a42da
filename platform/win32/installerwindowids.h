// Resource and control numbers of the installer's window, shared by its dialog templates
// (installerwindow.rc) and its code (installerwindow.cpp). The program's icon is resource 1.
#pragma once

#define IDI_INSTALLER 1

#define IDD_INSTALL 100
#define IDD_LICENSE 101

#define IDC_TARGET_LABEL 1001
#define IDC_TARGET 1002
#define IDC_BROWSE 1003
#define IDC_CURRENT_FILE 1004
#define IDC_PROGRESS 1005
#define IDC_LICENSE_INTRO 1006
#define IDC_LICENSE_TEXT 1007
#define IDC_SPACE 1008
#define IDC_REPLACE 1009
