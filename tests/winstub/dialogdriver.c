/* A test helper that drives the installer's window as a user does, from another process under
 * the same Wine: it waits for a window, reads its texts, and presses keys on it through the
 * system's input queue (SendInput), so Return and Escape go through the dialog's own keyboard
 * handling. Built for Windows by the Linux build's tests; never shipped.
 *
 * Usage: dialogdriver.exe STEP...
 *   wait=TITLE//TEXT  wait for a visible, enabled top-level window titled TITLE with a control whose
 *                     text contains TEXT; it becomes the current window
 *   dump              print the current window's title and its controls as "title: T", "CLASS: TEXT"
 *   key=return|escape press the key on the current window
 *   click=TEXT        click the current window's button labelled TEXT (without waiting for what
 *                     the click opens)
 *   gone              wait until the current window is destroyed
 * Every wait gives up after 60 seconds. Exit status 0 when every step worked, 1 otherwise (with a
 * message on stderr). Texts are printed in UTF-8. */
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define WAIT_MS 60000
#define POLL_MS 50

static const wchar_t* g_title;
static const wchar_t* g_text;
static HWND g_found;

/* The text of a control in another process: WM_GETTEXT, which the system carries across (plain
 * GetWindowText does not ask another process's edit controls). */
static void ControlText(HWND control, wchar_t* text, int size) {
  DWORD_PTR ignored;
  text[0] = 0;
  if (!SendMessageTimeoutW(control, WM_GETTEXT, (WPARAM)size, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &ignored)) text[0] = 0;
  text[size - 1] = 0;
}

/* Lines of a text end in LF alone (stdout's text mode gives each its CR back). */
static void PrintUtf8(const wchar_t* text) {
  char buffer[4096], *in, *out;
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
  if (length <= 0) return;
  for (in = out = buffer; *in; ++in)
    if (*in != '\r') *out++ = *in;
  *out = 0;
  fputs(buffer, stdout);
}

static BOOL CALLBACK FindControlText(HWND child, LPARAM found) {
  wchar_t text[1024];
  ControlText(child, text, 1024);
  if (wcsstr(text, g_text)) {
    *(BOOL*)found = TRUE;
    return FALSE;
  }
  return TRUE;
}

static BOOL CALLBACK FindWindowWithText(HWND window, LPARAM unused) {
  wchar_t title[1024];
  BOOL found = FALSE;
  (void)unused;
  if (!IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  GetWindowTextW(window, title, 1024);
  if (wcscmp(title, g_title) != 0) return TRUE;
  EnumChildWindows(window, FindControlText, (LPARAM)&found);
  if (!found) return TRUE;
  g_found = window;
  return FALSE;
}

static HWND WaitForWindow(const wchar_t* query) {
  static wchar_t title[1024];
  const wchar_t* separator = wcsstr(query, L"//");
  DWORD start = GetTickCount();
  size_t length = separator ? (size_t)(separator - query) : wcslen(query);
  if (length >= 1024) return NULL;
  wcsncpy(title, query, length);
  title[length] = 0;
  g_title = title;
  g_text = separator ? separator + 2 : L"";
  do {
    g_found = NULL;
    EnumWindows(FindWindowWithText, 0);
    if (g_found) return g_found;
    Sleep(POLL_MS);
  } while (GetTickCount() - start < WAIT_MS);
  return NULL;
}

static BOOL CALLBACK DumpControl(HWND child, LPARAM unused) {
  wchar_t name[256], text[4096];
  (void)unused;
  GetClassNameW(child, name, 256);
  ControlText(child, text, 4096);
  PrintUtf8(name);
  fputs(": ", stdout);
  PrintUtf8(text);
  fputs("\n", stdout);
  return TRUE;
}

static const wchar_t* g_label;
static HWND g_button;

static BOOL CALLBACK FindButton(HWND child, LPARAM unused) {
  wchar_t text[256];
  (void)unused;
  ControlText(child, text, 256);
  if (wcscmp(text, g_label) != 0) return TRUE;
  g_button = child;
  return FALSE;
}

static void PressKey(HWND window, WORD key) {
  INPUT input[2];
  memset(input, 0, sizeof input);
  input[0].type = input[1].type = INPUT_KEYBOARD;
  input[0].ki.wVk = input[1].ki.wVk = key;
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SetForegroundWindow(window);
  SendInput(2, input, sizeof(INPUT));
}

int wmain(int argc, wchar_t** argv) {
  HWND current = NULL;
  int i;
  for (i = 1; i < argc; ++i) {
    const wchar_t* step = argv[i];
    if (wcsncmp(step, L"wait=", 5) == 0) {
      current = WaitForWindow(step + 5);
      if (!current) {
        fprintf(stderr, "dialogdriver: no window for step %d\n", i);
        return 1;
      }
    } else if (!current) {
      fprintf(stderr, "dialogdriver: step %d needs a window (wait= first)\n", i);
      return 1;
    } else if (wcscmp(step, L"dump") == 0) {
      wchar_t title[1024];
      GetWindowTextW(current, title, 1024);
      fputs("title: ", stdout);
      PrintUtf8(title);
      fputs("\n", stdout);
      EnumChildWindows(current, DumpControl, 0);
      fflush(stdout);
    } else if (wcscmp(step, L"key=return") == 0 || wcscmp(step, L"key=escape") == 0) {
      PressKey(current, step[4] == L'r' ? VK_RETURN : VK_ESCAPE);
    } else if (wcsncmp(step, L"click=", 6) == 0) {
      g_label = step + 6;
      g_button = NULL;
      EnumChildWindows(current, FindButton, 0);
      if (!g_button) {
        fprintf(stderr, "dialogdriver: no button for step %d\n", i);
        return 1;
      }
      PostMessageW(g_button, BM_CLICK, 0, 0);
    } else if (wcscmp(step, L"gone") == 0) {
      DWORD start = GetTickCount();
      while (IsWindow(current) && GetTickCount() - start < WAIT_MS) Sleep(POLL_MS);
      if (IsWindow(current)) {
        fprintf(stderr, "dialogdriver: the window of step %d stays\n", i);
        return 1;
      }
    } else {
      fprintf(stderr, "dialogdriver: unknown step %d\n", i);
      return 1;
    }
  }
  return 0;
}
