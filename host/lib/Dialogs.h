// Kodi's keyboard, select and progress dialogs, answered from a script of answers (tests,
// pvrhost --answer) or interactively on a terminal. Every dialog shown is recorded.
//
// Script answers, one per dialog, in order:
//   keyboard  the text to confirm; "<cancel>" cancels; an empty answer cancels unless the
//             dialog allows an empty result
//   select    the 1-based number of the entry (as on the terminal) or the entry's text
//             (exact, case-insensitive, or a unique case-insensitive part); "<cancel>" cancels
//   progress  consumed only when it is one of: "<cancel>" (cancel at the next IsCanceled
//             check), "<cancel-after N>" (N checks answer false, then cancelled), "<continue>"
//             (no cancel); any other answer is left for the next dialog
// An exhausted script cancels keyboard and select dialogs; a progress dialog then runs on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelto::host
{

class HostLog;

enum class DialogKind
{
  Keyboard,
  Select,
  Progress
};

const char* DialogKindName(DialogKind kind);

struct DialogRecord
{
  DialogKind kind = DialogKind::Keyboard;
  std::string heading;
  std::vector<std::string> lines;   // progress: lines 0..2
  std::vector<std::string> entries; // select
  int preselect = -1;               // select
  bool hidden = false;              // keyboard: password entry
  bool allowEmpty = false;          // keyboard
  bool canCancel = false;           // progress
  bool progressBar = false;         // progress
  int percentage = 0;               // progress: the last percentage set
  int percentageUpdates = 0;        // progress: how often it was set
  bool confirmed = false;           // keyboard confirmed / an entry selected
  bool cancelled = false;
  int selected = -1;   // select: the chosen index
  std::string text;    // keyboard: the confirmed text (never for hidden input)
  bool closed = false; // progress: closed by the add-on
};

class Dialogs
{
public:
  static constexpr const char* kCancel = "<cancel>";

  Dialogs();
  ~Dialogs();
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  void SetLog(HostLog* log) { m_log = log; }

  // Script of answers.
  void SetAnswers(std::vector<std::string> answers);
  void AddAnswer(const std::string& answer);
  size_t RemainingAnswers() const;

  // Ask on the terminal (stdin, prompts on stderr) instead of using the script.
  void SetInteractive(bool interactive);
  bool Interactive() const;
  // With a script: show each dialog and its scripted answer on stderr (hidden input masked);
  // `progressBar` draws progress dialogs as a bar (for a terminal).
  void SetEcho(bool echo, bool progressBar);

  // Keyboard: true when confirmed; `text` is then the entry.
  bool Keyboard(const std::string& textIn, const std::string& heading, bool allowEmptyResult,
                bool hiddenInput, std::string& text);
  // Select: the chosen index or -1 when cancelled.
  int Select(const std::string& heading, const std::vector<std::string>& entries, int preselect);

  // Progress dialog (handles as the C interface hands them out).
  void* NewProgress();
  void DeleteProgress(void* handle); // closes the dialog
  void OpenProgress(void* handle);
  void SetProgressHeading(void* handle, const std::string& heading);
  void SetProgressLine(void* handle, unsigned int line, const std::string& text);
  void SetProgressCanCancel(void* handle, bool canCancel);
  bool IsProgressCanceled(void* handle);
  void SetProgressPercentage(void* handle, int percentage);
  int GetProgressPercentage(void* handle);
  void ShowProgressBar(void* handle, bool show);

  // Cancels every open progress dialog now (as a user pressing cancel).
  void CancelOpenProgress();

  std::vector<DialogRecord> Shown() const;
  void ClearShown();
  // Waits until a dialog of `kind` has been shown `count` times in total.
  bool WaitForShown(DialogKind kind, size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the last progress dialog has seen `updates` percentage updates.
  bool WaitForProgressUpdates(int updates, std::chrono::milliseconds timeout) const;

private:
  struct Progress;

  bool NextAnswer(std::string& answer);
  void Warn(const std::string& message) const;
  Progress* Find(void* handle);
  void Update(Progress& progress, const std::function<void(DialogRecord&)>& change);
  void Redraw(Progress& progress);

  bool TerminalKeyboard(const std::string& heading, bool hidden, bool& confirmed,
                        std::string& text);
  int TerminalSelect(const std::string& heading, const std::vector<std::string>& entries,
                     int preselect);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  HostLog* m_log = nullptr;
  std::deque<std::string> m_answers;
  bool m_interactive = false;
  bool m_echo = false;
  bool m_echoBar = false;
  std::vector<DialogRecord> m_shown;
  std::vector<std::unique_ptr<Progress>> m_progress;
};

} // namespace zelto::host
