// The dialog layer over the game window: message boxes, questions and the "Code Error" dialog
// on the display's own message boxes, and the input, login, message, question and file dialogs
// drawn into the game window with Dear ImGui: a modal one in a loop of its own (events, drawing,
// buffer swap) until answered, an asynchronous one over each frame the game shows.
#include "platform/dialog_display.h"

#include <epoxy/gl.h>
#include <fnmatch.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dialog.h"

namespace plat {
namespace {

// The first frames of a modal dialog only draw: the text field has the keyboard focus before
// the first key reaches it.
constexpr int kSettleFrames = 2;
// A modal dialog waits this long for an event before it draws again.
constexpr int kFrameWaitMs = 16;
// The smallest width of a dialog, in pixels.
constexpr float kDialogMinWidth = 320.0f;

struct DisplayState {
  SDL_Window* window = nullptr;
  void* context = nullptr;
  bool realDisplay = false;
  ImGuiContext* imgui = nullptr;
};
DisplayState g_display;
bool g_realDisplayKnown = false;  // message boxes are available even before a window exists

// One dialog being answered.
struct DialogState {
  DialogRequest request;
  std::string text, second;
  int frame = 0;
  bool answered = false;
  DialogAnswer answer;
  int cursorsPlaced = 0;  // fields whose caret went to the end of their default text
};
DialogState g_async;
bool g_asyncOpen = false;

// The file dialog's state.
struct FileState {
  bool save = false;
  std::vector<std::pair<std::string, std::string>> filters;  // description, patterns
  int filter = 0;
  std::filesystem::path folder;
  std::string name;
  std::string title;
  int frame = 0;
  bool answered = false, ok = false;
};

bool Pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// A field that takes the focus starts with its caret after the default text, nothing selected, so
// typing adds to the text (the field numbers 1 and 2 count which ones did so).
template <int kField>
int PlaceCaretAtEnd(ImGuiInputTextCallbackData* data) {
  auto* s = static_cast<DialogState*>(data->UserData);
  if ((s->cursorsPlaced & kField) == 0) {
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    s->cursorsPlaced |= kField;
  }
  return 0;
}
constexpr ImGuiInputTextFlags kFieldFlags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways;

// Draws the dialog; true once it was answered (the answer is then in the state).
bool DrawDialog(DialogState& s) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(kDialogMinWidth, io.DisplaySize.x), 0.0f),
                                      ImVec2(io.DisplaySize.x, io.DisplaySize.y));
  const std::string title = (s.request.caption.empty() ? std::string(" ") : s.request.caption) + "###runner_dialog";
  ImGui::Begin(title.c_str(), nullptr,
               ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  bool done = false, ok = false;
  const bool enter = Pressed(ImGuiKey_Enter) || Pressed(ImGuiKey_KeyPadEnter);
  const bool escape = Pressed(ImGuiKey_Escape);
  switch (s.request.kind) {
    case DialogKind::kInput:
      ImGui::TextWrapped("%s", s.request.prompt.c_str());
      if (s.frame == 0) ImGui::SetKeyboardFocusHere();
      if (ImGui::InputText("##text", &s.text, kFieldFlags, PlaceCaretAtEnd<1>, &s)) done = ok = true;
      if (ImGui::Button("OK")) done = ok = true;
      ImGui::SameLine();
      if (ImGui::Button("Cancel") || escape) done = true;
      break;
    case DialogKind::kLogin:
      ImGui::TextUnformatted("Username");
      ImGui::SameLine();
      if (s.frame == 0) ImGui::SetKeyboardFocusHere();
      if (ImGui::InputText("##user", &s.text, kFieldFlags, PlaceCaretAtEnd<1>, &s)) done = ok = true;
      ImGui::TextUnformatted("Password");
      ImGui::SameLine();
      if (ImGui::InputText("##password", &s.second, ImGuiInputTextFlags_Password | kFieldFlags, PlaceCaretAtEnd<2>, &s))
        done = ok = true;
      if (ImGui::Button("OK")) done = ok = true;
      ImGui::SameLine();
      if (ImGui::Button("Cancel") || escape) done = true;
      break;
    case DialogKind::kQuestion:
      // Escape is no answer: only Yes or No close it.
      ImGui::TextWrapped("%s", s.request.prompt.c_str());
      if (ImGui::Button("Yes") || enter) done = ok = true;
      ImGui::SameLine();
      if (ImGui::Button("No")) done = true;
      break;
    case DialogKind::kMessage:
      ImGui::TextWrapped("%s", s.request.prompt.c_str());
      if (ImGui::Button("OK") || enter) done = ok = true;
      break;
  }
  ImGui::End();
  if (done) {
    s.answered = true;
    s.answer.ok = ok;
    s.answer.text = ok ? s.text : std::string();
    s.answer.second = ok ? s.second : std::string();
  }
  return done;
}

// One frame of dialog drawing into the window's framebuffer; `clear` for a modal dialog, which
// owns the window, while an asynchronous one draws over the game's frame.
template <class Draw>
void DrawFrame(bool clear, Draw&& draw) {
  ImGui::SetCurrentContext(g_display.imgui);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  draw();
  ImGui::Render();
  GLint framebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(g_display.window, &w, &h);
  glViewport(0, 0, w, h);
  if (clear) {
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.12f, 0.12f, 0.14f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(framebuffer));
}

// An event for the dialogs' drawing state. The modifiers of a key are the ones the event carries:
// SDL's own state is already the one after every event queued (Ctrl may be up again by the time
// the A of Ctrl+A is taken).
void ProcessEvent(const SDL_Event& e) {
  ImGui::SetCurrentContext(g_display.imgui);
  ImGui_ImplSDL2_ProcessEvent(&e);
  if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
    ImGuiIO& io = ImGui::GetIO();
    const uint16_t mod = e.key.keysym.mod;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
  }
}

// A dialog starts with no key or button held: the release of the key that answered the one before
// (taken by the game once that dialog was answered) never reached the drawing state, which would
// otherwise hold the key down and repeat it into this one (an Enter answering it at once).
void ForgetHeldInput() {
  if (g_display.imgui == nullptr) return;
  ImGui::SetCurrentContext(g_display.imgui);
  ImGuiIO& io = ImGui::GetIO();
  std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
  std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
  io.KeyShift = io.KeyCtrl = io.KeyAlt = io.KeySuper = false;
}

bool IsQuit(const SDL_Event& e) {
  return e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
}

// A quit or close request that ended a modal dialog, kept for the game's next pump.
SDL_Event g_pendingQuit;
bool g_hasPendingQuit = false;

// Runs a modal dialog in the window until `answered` says so: events, drawing, swap. A quit
// request cancels it and is kept for the game.
template <class Draw, class Answered, class Cancel>
void RunModal(int* frame, Draw&& draw, Answered&& answered, Cancel&& cancel) {
  for (;;) {
    if (*frame >= kSettleFrames) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, kFrameWaitMs) != 0) {
        if (IsQuit(e)) {
          g_pendingQuit = e;
          g_hasPendingQuit = true;
          cancel();
          return;
        }
        ProcessEvent(e);
      }
    }
    DrawFrame(true, draw);
    ++*frame;
    if (answered()) return;
    SDL_GL_SwapWindow(g_display.window);
  }
}

// ---- message boxes on the display ----

// The X11 message box runs in a fork of this process that does not exec, so close-on-exec keeps
// nothing from it: without care it would hold the runner's listening ports and connections (and
// outlive a runner ended by a signal while the box is up). A fork handler, armed only while a box
// is being opened, makes the fork end with the runner and close what the runner had open.
struct BoxFork {
  std::atomic<bool> armed{false};
  pid_t parent = 0;
  std::vector<int> open;  // descriptors open when the box was asked for, sorted
};
BoxFork g_boxFork;
std::mutex g_boxForkMutex;  // one box at a time arms the handler

bool WasOpen(int fd) {
  const std::vector<int>& open = g_boxFork.open;
  return std::binary_search(open.begin(), open.end(), fd);
}

// Runs in the forked child only, before anything else there: system calls alone. The child
// keeps the standard streams and what was made after the box was asked for (the pipe that
// carries the box's answer back) but never a socket, whenever it was made.
void BoxForkChild() {
  if (!g_boxFork.armed.load(std::memory_order_relaxed)) return;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != g_boxFork.parent) ::_exit(1);  // the runner ended before the line above
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    for (const int fd : g_boxFork.open)
      if (fd > 2) ::close(fd);
    return;
  }
  // Names first, closes after: the folder's listing is not read while it changes.
  constexpr int kMaxDescriptors = 4096;
  static int found[kMaxDescriptors];
  int count = 0;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(buffer + at);
      at += e->length;
      int fd = 0;
      bool number = e->name[0] != 0;
      for (const char* c = e->name; *c != 0; ++c) {
        if (*c < '0' || *c > '9') number = false;
        else fd = fd * 10 + (*c - '0');
      }
      if (number && fd > 2 && fd != dir && count < kMaxDescriptors) found[count++] = fd;
    }
  }
  ::close(dir);
  for (int i = 0; i < count; ++i) {
    struct stat info;
    if (WasOpen(found[i]) || (::fstat(found[i], &info) == 0 && S_ISSOCK(info.st_mode))) ::close(found[i]);
  }
  // Descriptors past the listing's room: every one that was open before goes too.
  if (count == kMaxDescriptors)
    for (const int fd : g_boxFork.open)
      if (fd > 2) ::close(fd);
}

// The descriptors this process has open, sorted.
std::vector<int> OpenDescriptors() {
  std::vector<int> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    char* end = nullptr;
    const long fd = std::strtol(name.c_str(), &end, 10);
    if (end != name.c_str() && *end == 0 && fd >= 0 && fd <= INT32_MAX) out.push_back(int(fd));
  }
  std::sort(out.begin(), out.end());
  return out;
}

int MessageBoxButtons(const char* caption, const char* text, const SDL_MessageBoxButtonData* buttons, int count) {
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.window = g_display.window;
  data.title = caption != nullptr ? caption : "";
  data.message = text != nullptr ? text : "";
  data.numbuttons = count;
  data.buttons = buttons;
  int pressed = -1;
  if (DialogDisplay_ShowMessageBox(&data, &pressed) != 0) return -2;  // no message box could be shown
  return pressed;
}

void DisplayMessageBox(const char* caption, const char* text, bool topmost) {
  const SDL_MessageBoxButtonData ok[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"}};
  if (!g_realDisplayKnown || MessageBoxButtons(caption, text, ok, 1) == -2) Dialog_NullOps().messageBox(caption, text, topmost);
}

// Abort, Ignore (when the error may go on), Copy (the text to the clipboard) and Clear (the text
// emptied); Copy and Clear show the box again, and there is no Escape button.
int DisplayErrorDialog(const char* text, bool mayContinue) {
  if (!g_realDisplayKnown) return Dialog_NullOps().errorDialog(text, mayContinue);
  enum { kIgnore = 0, kAbort = 1, kCopy = 2, kClear = 3 };
  std::string shown = text != nullptr ? text : "";
  bool cleared = false;
  for (;;) {
    std::vector<SDL_MessageBoxButtonData> buttons;
    buttons.push_back({mayContinue ? 0u : uint32_t(SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT), kAbort, "Abort"});
    if (mayContinue) buttons.push_back({SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kIgnore, "Ignore"});
    buttons.push_back({0, kCopy, "Copy"});
    buttons.push_back({0, kClear, "Clear"});
    const int pressed = MessageBoxButtons("Code Error", shown.c_str(), buttons.data(), int(buttons.size()));
    if (pressed == -2) return Dialog_NullOps().errorDialog(text, mayContinue);
    if (pressed == kAbort) return kErrorDialogAbort;
    if (pressed == kIgnore && mayContinue) return kErrorDialogIgnore;
    if (pressed == kCopy && !cleared) SDL_SetClipboardText(text != nullptr ? text : "");
    if (pressed == kClear) {
      cleared = true;
      shown = " ";
    }
  }
}

// ---- the runner's dialogs ----

void DisplayModal(const DialogRequest& request, DialogAnswer* answer) {
  *answer = DialogAnswer{};
  const bool box = request.kind == DialogKind::kQuestion || request.kind == DialogKind::kMessage;
  if (box && g_realDisplayKnown) {
    const SDL_MessageBoxButtonData question[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"}, {0, 0, "No"}};
    const SDL_MessageBoxButtonData ok[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"}};
    for (;;) {
      const int pressed = request.kind == DialogKind::kQuestion
                              ? MessageBoxButtons(request.caption.c_str(), request.prompt.c_str(), question, 2)
                              : MessageBoxButtons(request.caption.c_str(), request.prompt.c_str(), ok, 1);
      if (pressed == -2) break;   // no box: the window's own dialog
      if (pressed == -1) continue;  // closed without an answer: asked again
      answer->ok = pressed == 1;
      return;
    }
  }
  if (g_display.window == nullptr) {
    Dialog_NullOps().modal(request, answer);
    return;
  }
  DialogState s;
  s.request = request;
  s.text = request.text;
  s.second = request.second;
  ForgetHeldInput();
  RunModal(
      &s.frame, [&] { DrawDialog(s); }, [&] { return s.answered; }, [&] { s.answered = true; });
  *answer = s.answer;
}

void DisplayOpenAsync(const DialogRequest& request) {
  g_async = DialogState{};
  g_async.request = request;
  g_async.text = request.text;
  g_async.second = request.second;
  g_asyncOpen = true;
  ForgetHeldInput();
}

bool DisplayPollAsync(DialogAnswer* answer) {
  if (!g_asyncOpen) return false;
  // Without a window nobody can answer: cancelled at once.
  if (g_display.window == nullptr) {
    g_asyncOpen = false;
    *answer = DialogAnswer{};
    return true;
  }
  if (!g_async.answered) return false;
  g_asyncOpen = false;
  *answer = g_async.answer;
  return true;
}

// "desc|pat;pat|desc|pat" as (description, patterns) pairs.
std::vector<std::pair<std::string, std::string>> SplitFilter(const char* filter) {
  std::vector<std::pair<std::string, std::string>> out;
  if (filter == nullptr) return out;
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = filter;; ++p) {
    if (*p == '|' || *p == 0) {
      parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) out.emplace_back(parts[i], parts[i + 1]);
  return out;
}

bool Matches(const std::string& name, const std::string& patterns) {
  size_t start = 0;
  while (start <= patterns.size()) {
    const size_t end = patterns.find(';', start);
    const std::string pattern = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // "*.*" is every file, as the filters games give mean it, names without a dot included.
    if (pattern == "*.*" || (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0)) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

void DrawFileDialog(FileState& f) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.8f), ImGuiCond_Always);
  const std::string title = (f.title.empty() ? std::string(f.save ? "Save" : "Open") : f.title) + "###runner_file_dialog";
  ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted(f.folder.string().c_str());
  if (!f.filters.empty()) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo("##filter", f.filters[size_t(f.filter)].first.c_str())) {
      for (size_t i = 0; i < f.filters.size(); ++i)
        if (ImGui::Selectable(f.filters[i].first.c_str(), int(i) == f.filter)) f.filter = int(i);
      ImGui::EndCombo();
    }
  }
  const float footer = ImGui::GetFrameHeightWithSpacing() * 2.0f;
  ImGui::BeginChild("##entries", ImVec2(0, -footer), true);
  std::filesystem::path go;
  if (f.folder.has_parent_path() && f.folder != f.folder.root_path() && ImGui::Selectable("../")) go = f.folder.parent_path();
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;
  for (auto it = std::filesystem::directory_iterator(f.folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const bool folder = it->is_directory(ec);
    if (!folder && !f.filters.empty() && !Matches(name, f.filters[size_t(f.filter)].second)) continue;
    entries.emplace_back(name, folder);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second : a.first < b.first;
  });
  for (const auto& [name, folder] : entries) {
    if (folder) {
      if (ImGui::Selectable((name + "/").c_str())) go = f.folder / name;
    } else if (ImGui::Selectable(name.c_str(), name == f.name, ImGuiSelectableFlags_AllowDoubleClick)) {
      f.name = name;
      if (ImGui::IsMouseDoubleClicked(0)) f.answered = f.ok = true;
    }
  }
  ImGui::EndChild();
  if (!go.empty()) f.folder = go;
  if (f.frame == 0) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.6f);
  // The name given comes selected whole: typing replaces it, as in a system's file dialogs.
  if (ImGui::InputText("##name", &f.name, ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll))
    f.answered = f.ok = true;
  ImGui::SameLine();
  if (ImGui::Button(f.save ? "Save" : "Open")) f.answered = f.ok = true;
  ImGui::SameLine();
  if (ImGui::Button("Cancel") || Pressed(ImGuiKey_Escape)) {
    f.answered = true;
    f.ok = false;
  }
  // An open dialog takes only a file that exists.
  if (f.answered && f.ok && !f.save) {
    std::error_code e;
    if (f.name.empty() || !std::filesystem::is_regular_file(f.folder / f.name, e)) f.answered = f.ok = false;
  }
  if (f.answered && f.ok && f.name.empty()) f.answered = f.ok = false;
  ImGui::End();
}

bool DisplayFileName(bool save, const char* filter, const char* name, const char* folder, const char* title,
                     std::string* path) {
  if (g_display.window == nullptr) return Dialog_NullOps().fileName(save, filter, name, folder, title, path);
  FileState f;
  f.save = save;
  f.filters = SplitFilter(filter);
  std::error_code ec;
  f.folder = folder != nullptr && *folder != 0 ? std::filesystem::path(folder) : std::filesystem::current_path(ec);
  f.name = name != nullptr ? name : "";
  // A default name with a folder in it opens that folder.
  const std::filesystem::path given(f.name);
  if (given.has_parent_path()) {
    f.folder = given.is_absolute() ? given.parent_path() : f.folder / given.parent_path();
    f.name = given.filename().string();
  }
  f.title = title != nullptr ? title : "";
  ForgetHeldInput();
  RunModal(
      &f.frame, [&] { DrawFileDialog(f); }, [&] { return f.answered; }, [&] { f.answered = true; });
  if (!f.ok) return false;
  const std::filesystem::path typed(f.name);
  const std::filesystem::path chosen = typed.is_absolute() ? typed : f.folder / typed;
  *path = chosen.lexically_normal().string();
  return true;
}

constexpr DialogOps kDisplayOps = {DisplayMessageBox, DisplayErrorDialog, DisplayModal,
                                   DisplayOpenAsync,  DisplayPollAsync,   DisplayFileName};

}  // namespace

int DialogDisplay_ShowMessageBox(const SDL_MessageBoxData* data, int* pressed) {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, BoxForkChild); });
  std::lock_guard<std::mutex> one(g_boxForkMutex);
  g_boxFork.parent = ::getpid();
  g_boxFork.open = OpenDescriptors();
  g_boxFork.armed.store(true);
  const int r = SDL_ShowMessageBox(data, pressed);
  g_boxFork.armed.store(false);
  return r;
}

void DialogDisplay_InstallMessageBoxes() {
  g_realDisplayKnown = true;
  Dialog_SetOps(&kDisplayOps);
}

void DialogDisplay_Attach(SDL_Window* window, void* glContext, bool realDisplay) {
  if (g_display.imgui != nullptr) DialogDisplay_Detach(g_display.context);
  if (window == nullptr || glContext == nullptr) return;
  g_realDisplayKnown = realDisplay;
  IMGUI_CHECKVERSION();
  g_display.imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(g_display.imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no settings file
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  if (!ImGui_ImplSDL2_InitForOpenGL(window, glContext) || !ImGui_ImplOpenGL3_Init("#version 330 core")) {
    ImGui::DestroyContext(g_display.imgui);
    g_display.imgui = nullptr;
    return;
  }
  g_display.window = window;
  g_display.context = glContext;
  g_display.realDisplay = realDisplay;
  Dialog_SetOps(&kDisplayOps);
}

void DialogDisplay_Detach(void* glContext) {
  if (g_display.imgui == nullptr || glContext != g_display.context) return;
  ImGui::SetCurrentContext(g_display.imgui);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(g_display.imgui);
  g_display = DisplayState{};
  // A dialog still open is answered Cancel at its next poll.
  if (!g_realDisplayKnown) Dialog_SetOps(nullptr);
}

void DialogDisplay_DisplayLost() {
  g_display = DisplayState{};
  g_realDisplayKnown = false;
  Dialog_SetOps(nullptr);
}

bool DialogDisplay_TakePendingQuit(SDL_Event* event) {
  if (!g_hasPendingQuit) return false;
  g_hasPendingQuit = false;
  *event = g_pendingQuit;
  return true;
}

bool DialogDisplay_TakeEvent(const SDL_Event& event) {
  if (!g_asyncOpen || g_async.answered || g_display.imgui == nullptr) return false;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      ProcessEvent(event);
      return true;
    default:
      return false;
  }
}

void DialogDisplay_DrawOverlay() {
  if (!g_asyncOpen || g_async.answered || g_display.imgui == nullptr) return;
  DrawFrame(false, [] { DrawDialog(g_async); });
  ++g_async.frame;
}

}  // namespace plat
