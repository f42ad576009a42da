// The installer's window on Windows (see installerwindow.h): two modal dialogs made from the
// templates in installerwindow.rc, with common controls 6 as the program's manifest asks for.
//
// The extraction runs on one worker thread while the dialog keeps its message loop. The worker
// posts WM_APP messages to the dialog and never touches a control: progress goes through a small
// shared record (one message in flight at a time, so a fast worker cannot flood the queue), and
// the end of the run through one last message, after which the dialog joins the thread. The
// dialog is never closed while the worker runs: Cancel then only asks it to stop.
#include "platform/win32/winapi.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/exception.h"
#include "platform/installerwindow.h"
#include "platform/setupcommand.h"
#include "platform/win32/installerwindowids.h"

namespace mirvo {

namespace {

constexpr UINT WmProgress = WM_APP + 1;
constexpr UINT WmFinished = WM_APP + 2;
constexpr UINT WmAskRetry = WM_APP + 3;
constexpr int ProgressSteps = 1000;
// A message box lists at most this many files that were not written; the rest are counted.
constexpr size_t ListedProblems = 12;

// Edit controls and message boxes break lines at CR LF only.
std::wstring WindowText(const std::string& text) {
  std::wstring wide = win32::Widen(text), result;
  result.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) result += L'\r';
    result += wide[i];
  }
  return result;
}

std::string ControlText(HWND dialog, int id) {
  HWND control = ::GetDlgItem(dialog, id);
  int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  length = ::GetWindowTextW(control, text.data(), length + 1);
  return win32::Narrow(text.data(), static_cast<size_t>(std::max(length, 0)));
}

void SetControlText(HWND dialog, int id, const std::string& text) {
  ::SetDlgItemTextW(dialog, id, WindowText(text).c_str());
}

std::string MessageOf(const Exception& e) {
  return e.OsError() ? e.Message() + " (" + SystemErrorMessage(e.OsError()) + ")" : e.Message();
}

int Message(HWND owner, const std::string& title, const std::string& text, UINT style) {
  return ::MessageBoxW(owner, WindowText(text).c_str(), WindowText(title).c_str(), style | MB_SETFOREGROUND);
}

// The program's icon (resource 1) in the title bar and the task bar. Icons from LoadImage
// with LR_SHARED belong to the system; nothing to free.
void SetWindowIcon(HWND window) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  for (auto [which, metric] : {std::pair{ICON_SMALL, SM_CXSMICON}, std::pair{ICON_BIG, SM_CXICON}}) {
    int size = ::GetSystemMetrics(metric);
    HANDLE icon = ::LoadImageW(instance, MAKEINTRESOURCEW(IDI_INSTALLER), IMAGE_ICON, size, size, LR_SHARED);
    if (icon) ::SendMessageW(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
  }
}

// COM for the folder picker, on the window's thread for as long as the window is open.
class TComApartment {
 public:
  TComApartment() : FResult(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~TComApartment() {
    if (SUCCEEDED(FResult)) ::CoUninitialize();
  }
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;

 private:
  HRESULT FResult;
};

// Owner of one COM interface pointer: Release when it goes out of scope.
template <class T>
class TComPointer {
 public:
  TComPointer() = default;
  ~TComPointer() {
    if (FPointer) FPointer->Release();
  }
  TComPointer(const TComPointer&) = delete;
  TComPointer& operator=(const TComPointer&) = delete;
  T* operator->() const { return FPointer; }
  T** Receive() { return &FPointer; }
  void** ReceiveVoid() { return reinterpret_cast<void**>(&FPointer); }

 private:
  T* FPointer = nullptr;
};

struct TCoTaskFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

// The system's folder picker, opened in the nearest existing folder of start. Nothing when the
// user cancels it.
std::optional<std::string> PickFolder(HWND owner, const std::string& start) {
  TComPointer<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                dialog.ReceiveVoid())))
    throw Exception("cannot open the folder picker");
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  std::wstring folder = win32::Widen(start);
  while (!folder.empty()) {
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) break;
    size_t cut = folder.find_last_of(L"\\/");
    folder = cut == std::wstring::npos || cut < 3 ? std::wstring() : folder.substr(0, cut);
  }
  if (!folder.empty()) {
    TComPointer<IShellItem> item;
    if (SUCCEEDED(::SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem, item.ReceiveVoid())))
      dialog->SetFolder(item.operator->());
  }
  if (dialog->Show(owner) != S_OK) return std::nullopt;
  TComPointer<IShellItem> result;
  wchar_t* path = nullptr;
  if (FAILED(dialog->GetResult(result.Receive())) || FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)))
    throw Exception("the folder picker returned no folder");
  std::unique_ptr<wchar_t, TCoTaskFree> owned(path);
  return win32::Narrow(path, std::wcslen(path));
}

std::string FileCount(size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

// The license page: the text to read, I Accept (the default button) and Cancel.
class TLicensePage {
 public:
  explicit TLicensePage(const TInstallerWindowJob& job) : FJob(job) {}

  bool Accepted() {
    INT_PTR answer = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_LICENSE), nullptr, Procedure,
                                       reinterpret_cast<LPARAM>(this));
    if (answer == -1) throw Exception("cannot open the installer's window", TErrorKind::General, win32::LastError());
    return answer == IDOK;
  }

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      auto* page = reinterpret_cast<TLicensePage*>(lParam);
      ::SetWindowTextW(window, WindowText(page->FJob.Title).c_str());
      SetWindowIcon(window);
      SetControlText(window, IDC_LICENSE_TEXT, page->FJob.License);
      // The text has the focus, for reading with the keyboard, without the whole of it selected.
      ::SetFocus(::GetDlgItem(window, IDC_LICENSE_TEXT));
      ::SendDlgItemMessageW(window, IDC_LICENSE_TEXT, EM_SETSEL, 0, 0);
      ::SetForegroundWindow(window);
      return FALSE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      ::EndDialog(window, LOWORD(wParam));
      return TRUE;
    }
    return FALSE;
  }

  const TInstallerWindowJob& FJob;
};

// The installer dialog. It is the progress sink of its worker: Show, ShowStep, AskRetry and
// CancelRequested run on the worker thread, everything else on the window's.
class TInstallDialog final : public TInstallerWindowProgress {
 public:
  explicit TInstallDialog(const TInstallerWindowJob& job) : FJob(job) {}
  ~TInstallDialog() override {
    // Only reached with a running worker when the dialog itself failed; stop it and wait.
    FCancel = true;
    SetPaused(false);
    if (FWorker.joinable()) FWorker.join();
  }
  TInstallDialog(const TInstallDialog&) = delete;
  TInstallDialog& operator=(const TInstallDialog&) = delete;

  TInstallerWindowResult Run() {
    INT_PTR answer = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_INSTALL), nullptr, Procedure,
                                       reinterpret_cast<LPARAM>(this));
    if (answer == -1) throw Exception("cannot open the installer's window", TErrorKind::General, win32::LastError());
    return FResult;
  }

  void Show(size_t index, size_t count, const std::string& name, int64_t bytesDone, int64_t bytesTotal) override {
    {
      std::lock_guard<std::mutex> lock(FShownLock);
      FShown = {index, count, name, bytesDone, bytesTotal};
    }
    if (!FProgressPosted.exchange(true)) ::PostMessageW(FWindow, WmProgress, 0, 0);
  }
  void ShowStep(const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(FShownLock);
      FShown.Name = text;
    }
    if (!FProgressPosted.exchange(true)) ::PostMessageW(FWindow, WmProgress, 0, 0);
  }
  // While the user is asked whether to stop, the worker waits here: nothing is committed behind
  // the question's back.
  bool CancelRequested() const override {
    std::unique_lock<std::mutex> lock(FPauseLock);
    FPauseChanged.wait(lock, [this] { return !FPaused; });
    return FCancel;
  }
  bool AskRetry(const std::string& problem) override {
    if (FCancel) return false;
    // Sent, not posted: the worker waits for the answer, which the window's thread gives.
    TQuestion question{problem, false};
    ::SendMessageW(FWindow, WmAskRetry, 0, reinterpret_cast<LPARAM>(&question));
    if (!question.Retry) FCancel = true;
    return question.Retry;
  }

 private:
  struct TShown {
    size_t Index = 0, Count = 0;
    std::string Name;
    int64_t BytesDone = 0, BytesTotal = 0;
  };
  struct TQuestion {
    std::string Problem;
    bool Retry;
  };

  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) ::SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* dialog = reinterpret_cast<TInstallDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (!dialog) return FALSE;
    try {
      return dialog->Handle(window, message, wParam, lParam);
    } catch (const Exception& e) {
      Message(window, dialog->FJob.Title, MessageOf(e), MB_OK | MB_ICONERROR);
    } catch (const std::exception& e) {
      Message(window, dialog->FJob.Title, e.what(), MB_OK | MB_ICONERROR);
    }
    return TRUE;
  }

  INT_PTR Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_INITDIALOG:
        FWindow = window;
        ::SetWindowTextW(window, WindowText(FJob.Title).c_str());
        SetWindowIcon(window);
        SetControlText(window, IDC_TARGET, FJob.DefaultTarget);
        ::CheckDlgButton(window, IDC_REPLACE, BST_CHECKED);
        ShowRoom();
        ::SendDlgItemMessageW(window, IDC_PROGRESS, PBM_SETRANGE32, 0, ProgressSteps);
        ::SetForegroundWindow(window);
        if (FJob.TargetFixed) {
          SetControlText(window, IDC_TARGET_LABEL, "Temporary folder:");
          ::SendDlgItemMessageW(window, IDC_TARGET, EM_SETREADONLY, TRUE, 0);
          ::EnableWindow(::GetDlgItem(window, IDC_BROWSE), FALSE);
          ::SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(window, IDOK)), TRUE);
          return FALSE;
        }
        return TRUE;  // the focus on the destination; Return presses Install
      case WM_COMMAND:
        switch (LOWORD(wParam)) {
          case IDOK:
            if (!FWorker.joinable()) Start();
            return TRUE;
          case IDCANCEL:
            if (FWorker.joinable()) AskToStop();
            else {
              FResult.Outcome = TInstallerWindowOutcome::Cancelled;
              ::EndDialog(window, IDCANCEL);
            }
            return TRUE;
          case IDC_BROWSE:
            if (auto folder = PickFolder(window, ControlText(window, IDC_TARGET)))
              SetControlText(window, IDC_TARGET, FJob.Browsed ? FJob.Browsed(*folder) : *folder);
            return TRUE;
          case IDC_TARGET:
            if (HIWORD(wParam) == EN_CHANGE) ShowRoom();
            return TRUE;
        }
        return FALSE;
      case WmProgress:
        ShowProgress();
        return TRUE;
      case WmAskRetry: {
        auto* question = reinterpret_cast<TQuestion*>(lParam);
        question->Retry = !FCancel && Message(FWindow, FJob.Title, question->Problem +
                                                                       "\n\nClose the program that uses it and choose "
                                                                       "Retry, or Cancel to undo the installation.",
                                              MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
        return TRUE;
      }
      case WmFinished:
        // Not while the user is being asked whether to stop: the answer comes first.
        if (FAsking) FFinishPending = true;
        else Finish();
        return TRUE;
    }
    return FALSE;
  }

  // Cancel (or Escape, or closing the window) while the files are written: asked first.
  void AskToStop() {
    if (FCancel || FAsking) return;
    FAsking = true;
    SetPaused(true);
    const bool stop = Message(FWindow, FJob.Title,
                              "Stop the installation?\n\nWhat was installed so far is removed, and files that were "
                              "replaced get their old content back.",
                              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    FAsking = false;
    if (stop) {
      FCancel = true;
      ::EnableWindow(::GetDlgItem(FWindow, IDCANCEL), FALSE);
      SetControlText(FWindow, IDC_CURRENT_FILE, "Stopping and undoing the installation…");
    }
    SetPaused(false);
    if (FFinishPending) {
      FFinishPending = false;
      Finish();
    }
  }

  void SetPaused(bool paused) {
    {
      std::lock_guard<std::mutex> lock(FPauseLock);
      FPaused = paused;
    }
    FPauseChanged.notify_all();
  }

  void ShowRoom() {
    if (FJob.DescribeRoom) SetControlText(FWindow, IDC_SPACE, FJob.DescribeRoom(ControlText(FWindow, IDC_TARGET)));
  }

  void Start() {
    std::string target = FJob.ResolveTarget(ControlText(FWindow, IDC_TARGET));
    SetControlText(FWindow, IDC_TARGET, target);
    const bool replace = ::IsDlgButtonChecked(FWindow, IDC_REPLACE) == BST_CHECKED;
    FResult.Target = target;
    FCancel = false;
    FError.clear();
    FResult.Report = {};
    SetRunning(true);
    try {
      FWorker = std::thread([this, target, replace] {
        try {
          FResult.Report = FJob.Extract(target, replace, *this);
        } catch (const Exception& e) {
          FError = MessageOf(e);
        } catch (const std::exception& e) {
          FError = e.what();
        }
        ::PostMessageW(FWindow, WmFinished, 0, 0);
      });
    } catch (...) {
      SetRunning(false);
      throw;
    }
  }

  // Controls that change the run are off while it goes on; Cancel keeps the keyboard.
  void SetRunning(bool running) {
    for (int id : {IDC_TARGET, IDC_BROWSE, IDC_REPLACE, IDOK}) ::EnableWindow(::GetDlgItem(FWindow, id), !running);
    if (FJob.TargetFixed) ::EnableWindow(::GetDlgItem(FWindow, IDC_BROWSE), FALSE);
    ::EnableWindow(::GetDlgItem(FWindow, IDCANCEL), TRUE);
    int focus = running ? IDCANCEL : FJob.TargetFixed ? IDOK : IDC_TARGET;
    ::SendMessageW(FWindow, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(FWindow, focus)), TRUE);
    if (!running) {
      SetControlText(FWindow, IDC_CURRENT_FILE, "");
      ::SendDlgItemMessageW(FWindow, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    }
  }

  void ShowProgress() {
    FProgressPosted = false;
    TShown shown;
    {
      std::lock_guard<std::mutex> lock(FShownLock);
      shown = FShown;
    }
    if (FCancel || !FWorker.joinable()) return;
    SetControlText(FWindow, IDC_CURRENT_FILE, shown.Name);
    int position = shown.BytesTotal > 0 ? static_cast<int>(shown.BytesDone * ProgressSteps / shown.BytesTotal)
                   : shown.Count > 0    ? static_cast<int>(shown.Index * ProgressSteps / shown.Count)
                                        : 0;
    ::SendDlgItemMessageW(FWindow, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }

  // "3 files and 2 folders", "1 file".
  static std::string Things(size_t files, size_t folders) {
    std::string text;
    if (files > 0 || folders == 0) text = FileCount(files);
    if (folders > 0) text += (text.empty() ? "" : " and ") + std::to_string(folders) + (folders == 1 ? " folder" : " folders");
    return text;
  }

  // The worker has ended (its last message): join it, then tell the user how it went.
  void Finish() {
    FWorker.join();
    const TInstallerWindowReport& report = FResult.Report;
    if (!FError.empty()) {
      // Nothing was written (too little room, the folder could not be made): the user may
      // choose another folder.
      SetRunning(false);
      Message(FWindow, FJob.Title, FError, MB_OK | MB_ICONERROR);
      return;
    }
    const std::string undone = report.Undone.empty() ? std::string() : "\n\nThe installation was undone: " + report.Undone + ".";
    if (report.Cancelled) {
      FResult.Outcome = TInstallerWindowOutcome::Cancelled;
      Message(FWindow, FJob.Title, "The installation was stopped." + undone, MB_OK | MB_ICONWARNING);
    } else if (!report.Problems.empty()) {
      FResult.Outcome = TInstallerWindowOutcome::Incomplete;
      std::string text = Things(report.FilesNotInstalled, report.FoldersNotInstalled) + " could not be installed:\n";
      for (size_t i = 0; i < report.Problems.size() && i < ListedProblems; ++i) text += report.Problems[i] + "\n";
      if (report.Problems.size() > ListedProblems)
        text += "and " + std::to_string(report.Problems.size() - ListedProblems) + " more\n";
      Message(FWindow, FJob.Title, text + undone.substr(undone.empty() ? 0 : 1), MB_OK | MB_ICONERROR);
    } else {
      FResult.Outcome = TInstallerWindowOutcome::Completed;
      ::SendDlgItemMessageW(FWindow, IDC_PROGRESS, PBM_SETPOS, ProgressSteps, 0);
      std::string text = FileCount(report.Extracted) + " installed in " + FResult.Target + ".";
      if (report.Kept > 0)
        text += "\n" + FileCount(report.Kept) + " that existed " + (report.Kept == 1 ? "was" : "were") + " kept.";
      UINT icon = MB_ICONINFORMATION;
      if (!report.Command.empty() && report.CommandStatus != 0) {
        icon = MB_ICONERROR;
        text += report.CommandStatus == ExitCannotStart
                    ? "\n\nThe setup command " + report.Command + " could not be started."
                    : "\n\nThe setup command " + report.Command + " ended with status " +
                          std::to_string(report.CommandStatus) + ".";
      }
      Message(FWindow, FJob.Title, text, MB_OK | icon);
    }
    ::EndDialog(FWindow, IDOK);
  }

  const TInstallerWindowJob& FJob;
  HWND FWindow = nullptr;
  TInstallerWindowResult FResult;
  std::thread FWorker;
  std::string FError;  // written by the worker before its last message
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FProgressPosted{false};
  mutable std::mutex FPauseLock;
  mutable std::condition_variable FPauseChanged;
  bool FPaused = false;         // the worker waits in CancelRequested (under FPauseLock)
  bool FAsking = false;         // "Stop the installation?" is open
  bool FFinishPending = false;  // the worker ended while it was
  std::mutex FShownLock;
  TShown FShown;
};

}  // namespace

bool InstallerWindowAvailable() {
  // A service's window station takes windows that nobody sees: a dialog there would wait forever.
  USEROBJECTFLAGS station{};
  if (::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &station, sizeof station, nullptr) &&
      !(station.dwFlags & WSF_VISIBLE))
    return false;
  // Without a desktop or a display (Wine without X, say) the system refuses a top-level window.
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                                 nullptr);
  if (!probe) return false;
  ::DestroyWindow(probe);
  return true;
}

TInstallerWindowResult RunInstallerWindow(const TInstallerWindowJob& job) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  TComApartment apartment;
  if (!job.License.empty() && !TLicensePage(job).Accepted()) {
    TInstallerWindowResult declined;
    declined.Outcome = TInstallerWindowOutcome::Declined;
    return declined;
  }
  return TInstallDialog(job).Run();
}

void ShowInstallerError(const std::string& title, const std::string& message) {
  Message(nullptr, title, message, MB_OK | MB_ICONERROR);
}

void ShowInstallerMessage(const std::string& title, const std::string& message) {
  Message(nullptr, title, message, MB_OK | MB_ICONINFORMATION);
}

}  // namespace mirvo
