// The runner's dialogs as compiled scripts use them, on the scripted dialog layer: the answers
// of every asynchronous dialog in their Dialog events, the queue that shows one request at a time
// in the order they were made, an asynchronous answer that follows a modal dialog, long texts,
// game end, the null layer's cancelling, and the file dialogs' default extension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/Http_Request.h"
#include "input/InputQuery.h"
#include "input_fixture.h"
#include "platform/dialog.h"

namespace {
namespace input_query_test {

using script::Value;
using testing_input::InputTest;

// Each of these names a builtin that the tests run through script::Call by its fn_ record.
// InputTest::SetUp registers the builtins before the names are first bound, so a builtin added to
// this list must be registered there too.
QVL_FUNCTION(get_string_async);
QVL_FUNCTION(get_integer_async);
QVL_FUNCTION(show_question_async);
QVL_FUNCTION(show_message_async);
QVL_FUNCTION(get_login_async);
QVL_FUNCTION(get_string);
QVL_FUNCTION(get_save_filename);
QVL_FUNCTION(ds_map_find_value);

// One delivered Dialog event: its map's entries read as the script would.
struct Event {
  int32_t event;
  double id, status, value;
  std::string result, username, password;
  // Tells an absent result from an empty one, which Text would both turn into "". A cancelled text
  // input carries result "" with this set, while a message box or a login carries no result at
  // all.
  bool hasResult;
};
std::vector<Event> g_events;

std::string Text(const Value& v) { return v.Kind() == kKindString && v.Text() != nullptr ? v.Text() : ""; }
// An absent key reads as 0 here, just as a missing string reads as "" in Text, so a check against
// 0 cannot show that the key was in the map.
double Num(const Value& v) { return v.Kind() == kKindNumber ? v.Real() : 0; }

// Runs as the callback of Async_ProcessList and copies all it needs out of the map during the
// call, so the tests look at g_events later and do not need the map to live on.
void Deliver(int32_t event, int32_t map) {
  Event e{};
  e.event = event;
  auto find = [map](const char* key) { return script::Call(nullptr, nullptr, fn_ds_map_find_value, map, key); };
  e.id = Num(find("id"));
  e.status = Num(find("status"));
  const Value result = find("result");
  e.hasResult = result.Kind() == kKindString;
  e.result = Text(result);
  e.value = Num(find("value"));
  e.username = Text(find("username"));
  e.password = Text(find("password"));
  g_events.push_back(e);
}

// The second text is the password of a login. The texts are set even when ok is false, which lets
// a test show that what was typed before Cancel does not reach the script.
plat::DialogAnswer Answer(bool ok, std::string text = "", std::string second = "") {
  plat::DialogAnswer a;
  a.ok = ok;
  a.text = std::move(text);
  a.second = std::move(second);
  return a;
}

class InputQueryTest : public InputTest {
 protected:
  void SetUp() override {
    // The base comes first because it registers the builtins and starts the input state. The
    // scripted layer is emptied before it is installed, so no answer left by an earlier test can
    // reach this one.
    InputTest::SetUp();
    g_events.clear();
    plat::Dialog_ScriptedReset();
    plat::Dialog_SetOps(&plat::Dialog_ScriptedOps());
    Interaction_SetDialogCaption("Arena");
  }
  void TearDown() override {
    // Requests a test left open are dropped first, while the scripted layer is still in place, so
    // they do not hold up the queue of the next test.
    Async_ClearList();
    plat::Dialog_SetOps(nullptr);
    plat::Dialog_ScriptedReset();
    InputTest::TearDown();
  }
  template <class... A>
  static double B(const script::Function& f, const A&... args) {
    return script::Call(nullptr, nullptr, f, args...).Real();
  }
  // One frame's asynchronous pass.
  static void Pass() { Async_ProcessList(Deliver); }
  // Counts the dialogs shown since the last reset, answered ones included. Requests still waiting
  // in the queue are not in it.
  static size_t Shown() { return plat::Dialog_ScriptedShown().size(); }
};

TEST_F(InputQueryTest, EveryDialogAnswersWithItsOwnMap) {
  struct Case {
    const char* what;
    plat::DialogAnswer answer;
    double status;
    const char* result;
    double value;
    const char* username;
    const char* password;
  };
  // The value is the number the text starts with: "12abc" gives 12, "abc12" gives 0 and "-4.5e1"
  // gives -45. An accepted login's status is the user name's length in bytes plus one, so "bob"
  // gives 4 and the accented name, whose first letter takes two bytes, gives 6 + 1 = 7. An empty
  // name or Cancel gives 0, whatever the password.
  const Case cases[] = {
      {"input", Answer(true, "12abc"), 1, "12abc", 12, "", ""},
      {"input", Answer(true, "abc12"), 1, "abc12", 0, "", ""},
      {"input", Answer(false, "typed"), 0, "", 0, "", ""},
      {"integer", Answer(true, "-4.5e1"), 1, "-4.5e1", -45, "", ""},
      {"question", Answer(true), 1, "1", 1, "", ""},
      {"question", Answer(false), 0, "", 0, "", ""},
      {"message", Answer(true), 1, nullptr, 0, "", ""},
      {"login", Answer(true, "bob", "pw"), 4, nullptr, 0, "bob", "pw"},
      {"login", Answer(true, "", "pw"), 0, nullptr, 0, "", "pw"},
      {"login", Answer(false, "bob", "pw"), 0, nullptr, 0, "", ""},
      {"login", Answer(true, "\xc3\xa9mile", ""), 7, nullptr, 0, "\xc3\xa9mile", ""},
  };
  for (const Case& c : cases) {
    g_events.clear();
    const std::string what = c.what;
    const double id = what == "input"      ? B(fn_get_string_async, "Name?", "def")
                      : what == "integer"  ? B(fn_get_integer_async, "How many?", 3)
                      : what == "question" ? B(fn_show_question_async, "Sure?")
                      : what == "message"  ? B(fn_show_message_async, "Hello")
                                           : B(fn_get_login_async, "user", "pass");
    // This pass runs with the dialog open but unanswered and must deliver nothing. The answer is
    // scripted after it, so the event can come from the second pass alone.
    Pass();
    EXPECT_TRUE(g_events.empty()) << "nobody answered yet";
    plat::Dialog_ScriptAnswer(c.answer);
    Pass();
    ASSERT_EQ(g_events.size(), 1u) << what;
    const Event& e = g_events[0];
    EXPECT_EQ(e.event, kEventDialog);
    EXPECT_EQ(e.id, id) << what;
    EXPECT_EQ(e.status, c.status) << what << " " << c.answer.text;
    EXPECT_EQ(e.hasResult, c.result != nullptr) << what;
    // The value is compared just for the kinds that carry a result. For messages and logins the
    // table's 0 is a filler.
    if (c.result != nullptr) {
      EXPECT_EQ(e.result, c.result) << what;
      EXPECT_EQ(e.value, c.value) << what;
    }
    EXPECT_EQ(e.username, c.username) << what;
    EXPECT_EQ(e.password, c.password) << what;
  }
  EXPECT_EQ(InputQuery_Pending(), 0);
  // What the dialogs were shown: the window caption, the prompt and the defaults.
  const plat::ScriptedDialogShown& login = plat::Dialog_ScriptedShown().back();
  // The list of shown dialogs grows over the whole loop, so its last entry is the cancelled login
  // of the final case and its first entry the text input of the first case.
  EXPECT_EQ(login.request.kind, plat::DialogKind::kLogin);
  EXPECT_EQ(login.request.text, "user");
  EXPECT_EQ(login.request.second, "pass");
  const plat::ScriptedDialogShown& first = plat::Dialog_ScriptedShown().front();
  EXPECT_EQ(first.request.caption, "Arena");
  EXPECT_EQ(first.request.prompt, "Name?");
  EXPECT_EQ(first.request.text, "def");
}

TEST_F(InputQueryTest, RequestsAreShownOneAtATimeInOrder) {
  const double a = B(fn_get_string_async, "First", "");
  const double b = B(fn_get_string_async, "Second", "");
  const double c = B(fn_show_message_async, "Third");
  EXPECT_NE(a, b);
  EXPECT_EQ(Shown(), 1u) << "the second waits for the first answer";
  // Both answers are scripted while just the first dialog is open. The second one stays in store
  // until "Second" is shown, which happens during the first pass, and is delivered by the next
  // pass.
  plat::Dialog_ScriptAnswer(Answer(true, "one"));
  plat::Dialog_ScriptAnswer(Answer(true, "two"));
  Pass();
  ASSERT_EQ(g_events.size(), 1u) << "one answer a frame: the next dialog is shown as the first is delivered";
  EXPECT_EQ(Shown(), 2u);
  EXPECT_EQ(plat::Dialog_ScriptedShown()[1].request.prompt, "Second");
  Pass();
  plat::Dialog_ScriptAnswer(Answer(true));
  Pass();
  ASSERT_EQ(g_events.size(), 3u);
  EXPECT_EQ(g_events[0].id, a);
  EXPECT_EQ(g_events[0].result, "one");
  EXPECT_EQ(g_events[1].id, b);
  EXPECT_EQ(g_events[1].result, "two");
  EXPECT_EQ(g_events[2].id, c);
}

// Mended: a modal dialog shown while an asynchronous one waits took over the shared state, and
// the asynchronous answer was never posted, which held up every later request.
TEST_F(InputQueryTest, AnAsynchronousAnswerAfterAModalDialogIsStillPosted) {
  const double id = B(fn_get_string_async, "Later", "");
  B(fn_show_message_async, "Queued");
  // No pass runs between the request and the modal call, so this answer goes to the modal dialog
  // although the asynchronous one was opened earlier. The next scripted answer is then left for
  // the asynchronous dialog.
  plat::Dialog_ScriptAnswer(Answer(true, "modal answer"));
  EXPECT_EQ(Text(script::Call(nullptr, nullptr, fn_get_string, "Now", "")), "modal answer");
  plat::Dialog_ScriptAnswer(Answer(true, "async answer"));
  Pass();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].id, id);
  EXPECT_EQ(g_events[0].result, "async answer");
  plat::Dialog_ScriptAnswer(Answer(true));
  Pass();
  EXPECT_EQ(g_events.size(), 2u) << "the queue goes on";
}

// Mended: answers longer than the fixed buffer were cut to 8,193 bytes.
TEST_F(InputQueryTest, LongTextsAreNeverCutButLongDefaultsAre) {
  const std::string longAnswer(20000, 'a');
  plat::Dialog_ScriptAnswer(Answer(true, longAnswer));
  EXPECT_EQ(Text(script::Call(nullptr, nullptr, fn_get_string, "Long", "")), longAnswer);
  B(fn_get_login_async, "", "");
  plat::Dialog_ScriptAnswer(Answer(true, std::string(9000, 'u'), std::string(9000, 'p')));
  Pass();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].username.size(), 9000u);
  EXPECT_EQ(g_events[0].password.size(), 9000u);
  // 9,000 bytes of user name plus one, the same rule as for short names.
  EXPECT_EQ(g_events[0].status, 9001);
  // A default of 9,000 bytes is shown cut to 8,193, never inside a character.
  plat::Dialog_ScriptAnswer(Answer(false));
  script::Call(nullptr, nullptr, fn_get_string, "Default", std::string(9000, 'd').c_str());
  EXPECT_EQ(plat::Dialog_ScriptedShown().back().request.text.size(), kDialogDefaultTextMax);
  std::string accents;
  while (accents.size() < 9000) accents += "\xc3\xa9";
  // Each accented letter takes two bytes and the limit of 8,193 is odd, so a plain cut would split
  // the 4,097th letter. The text stops one byte earlier, at 4,096 whole letters or 8,192 bytes.
  plat::Dialog_ScriptAnswer(Answer(false));
  script::Call(nullptr, nullptr, fn_get_string, "Default", accents.c_str());
  EXPECT_EQ(plat::Dialog_ScriptedShown().back().request.text.size(), kDialogDefaultTextMax - 1);
}

TEST_F(InputQueryTest, GameEndEmptiesTheQueue) {
  B(fn_get_string_async, "a", "");
  B(fn_get_string_async, "b", "");
  // The dialog on show counts as pending along with the one waiting behind it.
  EXPECT_EQ(InputQuery_Pending(), 2);
  Async_ClearList();
  EXPECT_EQ(InputQuery_Pending(), 0);
  const size_t before = Shown();
  B(fn_show_message_async, "after");
  EXPECT_EQ(Shown(), before + 1) << "a new request is shown at once";
}

TEST_F(InputQueryTest, WithNoDisplayEveryDialogIsCancelled) {
  plat::Dialog_SetOps(nullptr);  // the null layer: no display or -headless
  EXPECT_EQ(Text(script::Call(nullptr, nullptr, fn_get_string, "Name", "bob")), "");
  B(fn_get_string_async, "Name", "bob");
  B(fn_get_login_async, "u", "p");
  // No answer is scripted here. Two passes are needed because each delivers one event.
  Pass();
  Pass();
  ASSERT_EQ(g_events.size(), 2u) << "answered Cancel, one a frame, without waiting";
  EXPECT_EQ(g_events[0].status, 0);
  EXPECT_EQ(g_events[0].result, "");
  EXPECT_EQ(g_events[1].status, 0);
  EXPECT_EQ(g_events[1].username, "");
}

TEST_F(InputQueryTest, FileDialogsDefaultExtension) {
  // The extension is what follows the dot in the filter's second field, up to the next bar, so
  // "png;*.jpg" comes back whole. Without a bar or without a dot it is empty.
  const struct {
    const char* filter;
    const char* ext;
  } cases[] = {{"Text|*.txt|All|*.*", "txt"}, {"Images|*.png;*.jpg", "png;*.jpg"}, {"All|*", ""},
               {"*.txt", ""},                 {nullptr, ""},                      {"Save|*.sav", "sav"}};
  for (const auto& c : cases) EXPECT_EQ(Dialog_DefaultExtension(c.filter), c.ext) << (c.filter ? c.filter : "null");
  // A chosen name without an extension gets the first one of the filter, here ".png". A name that
  // has one keeps it, even ".sav" under a "*.txt" filter, and "*.*" adds nothing.
  plat::Dialog_ScriptAnswer(Answer(true, "/home/u/slot"));
  EXPECT_EQ(Text(script::Call(nullptr, nullptr, fn_get_save_filename, "Images|*.png;*.jpg", "slot")),
            "/home/u/slot.png");
  plat::Dialog_ScriptAnswer(Answer(true, "/home/u.d/slot.sav"));
  EXPECT_EQ(Text(script::Call(nullptr, nullptr, fn_get_save_filename, "Text|*.txt", "slot")), "/home/u.d/slot.sav");
  plat::Dialog_ScriptAnswer(Answer(true, "/home/u/notes"));
  EXPECT_EQ(Text(script::Call(nullptr, nullptr, fn_get_save_filename, "All|*.*", "")), "/home/u/notes");
  // Mended: a chosen path longer than 260 bytes was cut.
  const std::string deep = "/home/u/" + std::string(300, 'd') + "/level.txt";
  // The path is 8 + 300 + 10 = 318 bytes long and already ends in the filter's extension, so it
  // must come back unchanged.
  plat::Dialog_ScriptAnswer(Answer(true, deep));
  EXPECT_EQ(Text(script::Call(nullptr, nullptr, fn_get_save_filename, "Text|*.txt", "level")), deep);
}

}  // namespace input_query_test
}  // namespace
