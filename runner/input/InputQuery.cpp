// InputQuery: the dialog queue of asynchronous requests over the platform dialog layer.
//
// Every asynchronous request is a record of the asynchronous list that carries its own request
// and answer, so a modal dialog shown meanwhile shares nothing with it: its answer is always
// posted, and the next request is shown once it has been delivered. Invariant: the queue holds
// the ids of the live requests in the order they were made; the oldest is on screen.
#include "input/InputQuery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "core/Console.h"
#include "data/Http_Request.h"
#include "library/DS_Map.h"
#include "platform/dialog.h"

namespace {

class DIALOG_REQ_CONTEXT;

struct Queued {
  int32_t id;
  plat::DialogRequest request;
};
std::deque<Queued> g_queue;  // oldest first
int32_t g_shownId = -1;      // the request on screen, -1 when none

// The start of a text as a number, as the C library's atof reads it; 0 when it has none.
double LeadingNumber(const std::string& text) { return std::atof(text.c_str()); }

// A text cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutAtCharacter(const char* text, size_t limit) {
  std::string s = text != nullptr ? text : "";
  if (s.size() <= limit) return s;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

void ShowNext() {
  if (g_queue.empty()) {
    g_shownId = -1;
    return;
  }
  if (g_shownId == g_queue.front().id) return;
  g_shownId = g_queue.front().id;
  plat::Dialog_Ops().openAsync(g_queue.front().request);
}

void Forget(int32_t id) {
  const auto it = std::find_if(g_queue.begin(), g_queue.end(), [id](const Queued& q) { return q.id == id; });
  if (it == g_queue.end()) return;
  g_queue.erase(it);
  if (g_shownId == id) g_shownId = -1;
}

int32_t Result(HTTP_REQ_CONTEXT* record, void*, int32_t* map);

class DIALOG_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
 public:
  explicit DIALOG_REQ_CONTEXT(plat::DialogKind kind)
      : HTTP_REQ_CONTEXT(nullptr, 0, Result, nullptr, nullptr, false), m_kind(kind) {
    m_perFrame = Poll;
  }
  // A request deleted at game end leaves the queue too, so the next one is not held up.
  ~DIALOG_REQ_CONTEXT() override {
    const bool shown = g_shownId == m_id;
    Forget(m_id);
    if (shown) ShowNext();
  }

  plat::DialogKind m_kind;
  plat::DialogAnswer m_answer;

 private:
  // Once a frame: the request on screen asks the dialog layer for its answer.
  static void Poll(HTTP_REQ_CONTEXT* record) {
    auto* r = static_cast<DIALOG_REQ_CONTEXT*>(record);
    if (r->m_id != g_shownId || r->m_state.load() == kHttpStateFinished) return;
    if (!plat::Dialog_Ops().pollAsync(&r->m_answer)) return;
    r->m_state.store(kHttpStateFinished);
  }
};

// The async_load map of the answer; the request leaves the queue and the next one is shown.
int32_t Result(HTTP_REQ_CONTEXT* record, void*, int32_t* map) {
  auto* r = static_cast<DIALOG_REQ_CONTEXT*>(record);
  const plat::DialogAnswer& a = r->m_answer;
  const double id = r->m_id;
  switch (r->m_kind) {
    case plat::DialogKind::kInput:
    case plat::DialogKind::kQuestion: {
      // A question's Yes answers "1"; Cancel and No answer "".
      if (r->m_kind == plat::DialogKind::kQuestion)
        DebugConsole->Output(a.ok ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
      const std::string text = !a.ok ? "" : r->m_kind == plat::DialogKind::kQuestion ? "1" : a.text;
      *map = DsMap_CreateFromPairs(4, "id", id, nullptr, "result", 0.0, text.c_str(), "value", LeadingNumber(text),
                                   nullptr, "status", a.ok ? 1.0 : 0.0, nullptr);
      break;
    }
    case plat::DialogKind::kMessage:
      *map = DsMap_CreateFromPairs(2, "id", id, nullptr, "status", 1.0, nullptr);
      break;
    case plat::DialogKind::kLogin: {
      // The status is the user name's length in bytes plus one; 0 on Cancel or with no name.
      const std::string user = a.ok ? a.text : "", password = a.ok ? a.second : "";
      const double status = user.empty() ? 0.0 : double(user.size() + 1);
      *map = DsMap_CreateFromPairs(4, "id", id, nullptr, "username", 0.0, user.c_str(), "password", 0.0,
                                   password.c_str(), "status", status, nullptr);
      break;
    }
  }
  Forget(r->m_id);
  ShowNext();
  return kEventDialog;
}

int32_t Queue(plat::DialogRequest request) {
  auto* r = new DIALOG_REQ_CONTEXT(request.kind);  // the asynchronous list owns it
  g_queue.push_back({r->m_id, std::move(request)});
  ShowNext();
  return r->m_id;
}

plat::DialogRequest Request(plat::DialogKind kind, const char* caption, const char* prompt) {
  plat::DialogRequest q;
  q.kind = kind;
  q.caption = caption != nullptr ? caption : "";
  q.prompt = prompt != nullptr ? prompt : "";
  return q;
}

}  // namespace

int32_t InputQuery_ShowQuestion(const char* caption, const char* text) {
  plat::DialogAnswer a;
  plat::Dialog_Ops().modal(Request(plat::DialogKind::kQuestion, caption, text), &a);
  DebugConsole->Output(a.ok ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
  return a.ok ? 1 : 0;
}

bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* answer) {
  plat::DialogRequest q = Request(plat::DialogKind::kInput, caption, prompt);
  q.text = CutAtCharacter(defaultText, kDialogDefaultTextMax);
  plat::DialogAnswer a;
  plat::Dialog_Ops().modal(q, &a);
  if (!a.ok) return false;
  *answer = a.text;
  return true;
}

int32_t InputQuery_GetStringAsync(const char* caption, const char* prompt, const char* defaultText) {
  plat::DialogRequest q = Request(plat::DialogKind::kInput, caption, prompt);
  q.text = CutAtCharacter(defaultText, kDialogDefaultTextMax);
  return Queue(std::move(q));
}
int32_t InputQuery_QuestionAsync(const char* caption, const char* text) {
  return Queue(Request(plat::DialogKind::kQuestion, caption, text));
}
int32_t InputQuery_MessageAsync(const char* caption, const char* text) {
  return Queue(Request(plat::DialogKind::kMessage, caption, text));
}
int32_t InputQuery_GetLoginAsync(const char* user, const char* password) {
  plat::DialogRequest q = Request(plat::DialogKind::kLogin, "Login", "");
  q.text = CutAtCharacter(user, kDialogDefaultTextMax);
  q.second = CutAtCharacter(password, kDialogDefaultTextMax);
  return Queue(std::move(q));
}
int32_t InputQuery_Pending() { return int32_t(g_queue.size()); }

std::string Dialog_DefaultExtension(const char* filter) {
  if (filter == nullptr) return "";
  const char* bar = std::strchr(filter, '|');
  if (bar == nullptr) return "";
  const char* dot = std::strchr(bar + 1, '.');
  if (dot == nullptr) return "";
  const char* end = std::strchr(dot + 1, '|');
  return end != nullptr ? std::string(dot + 1, end) : std::string(dot + 1);
}

bool Dialog_GetOpenFileName(const char* filter, const char* name, const char* folder, const char* title,
                            std::string* path) {
  return plat::Dialog_Ops().fileName(false, filter, name, folder, title, path);
}

bool Dialog_GetSaveFileName(const char* filter, const char* name, const char* folder, const char* title,
                            std::string* path) {
  if (!plat::Dialog_Ops().fileName(true, filter, name, folder, title, path)) return false;
  // A name typed without an extension takes the filter's first one (of a list, its first pattern).
  std::string ext = Dialog_DefaultExtension(filter);
  ext = ext.substr(0, ext.find(';'));
  const size_t slash = path->rfind('/');
  const std::string file = slash == std::string::npos ? *path : path->substr(slash + 1);
  if (!ext.empty() && ext.find_first_of("*?") == std::string::npos && !file.empty() &&
      file.find('.') == std::string::npos)
    *path += "." + ext;
  return true;
}
