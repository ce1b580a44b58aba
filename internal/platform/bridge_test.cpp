/*
 * Runs the bridge piece by piece and then joined together: typed operations called through the
 * table, tasks on the runner, coalesced events, message parsing and reply text. SampleTable
 * supplies the operations for the table tests and for the call tests, which send whole messages
 * through CallTask and collect what reaches the reply callback. Most tests walk a table of named
 * cases and compare exact error texts, so a reworded message in the bridge or in the JSON layer
 * shows up here. The threaded tests wait for the runner to become idle before they look at
 * results.
 */
#include "internal/platform/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel::platform {
namespace {

struct Point {
  double x = 0;
  double y = 0;
};
// Found by the JSON library through the argument's namespace. A missing member or a wrong type
// throws here, and ReadArg turns that exception into the argument's error text.
void from_json(const Json& j, Point& p) {
  j.at("x").get_to(p.x);
  j.at("y").get_to(p.y);
}

// Each operation stands for one kind of parameter, return value or failure that Add must adapt.
// "Raw" goes through Register instead, so nothing checks its argument count or types before it
// runs.
OperationTable SampleTable() {
  OperationTable ops;
  ops.Add("Concat", [](std::string a, std::string b) { return a + b; });
  ops.Add("Flag", [](bool b) { return !b; });
  ops.Add("Small", [](int v) { return v * 2; });
  // The narrow type brings the range limits within easy reach: 255 is the last value that fits.
  ops.Add("Unsigned", [](std::uint8_t v) { return static_cast<int>(v); });
  ops.Add("Half", [](double v) { return v / 2; });
  ops.Add("Maybe", [](std::optional<std::string> s) { return s ? *s : std::string("none"); });
  ops.Add("Sum", [](std::vector<int> v) {
    int s = 0;
    for (int i : v) s += i;
    return s;
  });
  ops.Add("Norm", [](Point p) { return p.x * p.x + p.y * p.y; });
  ops.Add("Nothing", [] {});
  ops.Add("Fails", []() -> Result<int> { return Error("save dialog error: boom"); });
  ops.Add("Status", [](bool fail) -> Status {
    if (fail) return Error("failed to write file: no space");
    return Status::Ok();
  });
  // Declared to return int, so the exception has to be caught by the table's Call and not by any
  // conversion of the result.
  ops.Add("Throws", []() -> int { throw std::runtime_error("oops"); });
  ops.Register("Raw", [](const Json& args) -> Result<Json> { return Json{{"n", args.size()}}; });
  return ops;
}

TEST(OperationTableTest, ConvertsArgumentsAndReplies) {
  const OperationTable ops = SampleTable();
  struct Case {
    const char* name;
    const char* op;
    const char* args;
    const char* want;  // reply JSON, or the error text prefixed with "!"
  };
  // The number cases take different branches of ReadArg. 3.0 is parsed as a float, found to be
  // whole, and doubled to 6, while 2.5 is refused as a fraction. 4294967296 exceeds the largest
  // int, -1 is refused by the sign check for unsigned types, and 256 is one above the uint8_t
  // maximum. Arguments and list items are counted from 1 in the errors, so the bad second item of
  // [1,"2"] is "item 2".
  const Case cases[] = {
      {"two texts", "Concat", R"(["a","b"])", R"("ab")"},
      {"too few", "Concat", R"(["a"])", "!Concat: expected 2 arguments, got 1"},
      {"too many", "Nothing", R"([1])", "!Nothing: expected 0 arguments, got 1"},
      {"wrong type", "Concat", R"(["a",1])", "!Concat: argument 2: expected text, got number"},
      {"not a list", "Flag", R"({"b":true})", "!Flag: arguments must be a list"},
      {"boolean", "Flag", R"([false])", "true"},
      {"boolean from number", "Flag", R"([1])", "!Flag: argument 1: expected boolean, got number"},
      {"whole number", "Small", R"([21])", "42"},
      {"whole float accepted", "Small", R"([3.0])", "6"},
      {"fraction refused", "Small", R"([2.5])", "!Small: argument 1: expected whole number, got a fraction"},
      {"out of range", "Small", R"([4294967296])", "!Small: argument 1: whole number out of range"},
      {"negative unsigned", "Unsigned", R"([-1])", "!Unsigned: argument 1: whole number out of range"},
      {"unsigned too big", "Unsigned", R"([256])", "!Unsigned: argument 1: whole number out of range"},
      {"double", "Half", R"([3])", "1.5"},
      {"double from text", "Half", R"(["3"])", "!Half: argument 1: expected number, got text"},
      {"optional null", "Maybe", R"([null])", R"("none")"},
      {"optional value", "Maybe", R"(["x"])", R"("x")"},
      {"list", "Sum", R"([[1,2,3]])", "6"},
      {"bad list item", "Sum", R"([[1,"2"]])", "!Sum: argument 1: item 2: expected whole number, got text"},
      {"record", "Norm", R"([{"x":3,"y":4}])", "25.0"},
      {"void reply is null", "Nothing", R"([])", "null"},
      {"error text unchanged", "Fails", R"([])", "!save dialog error: boom"},
      {"status ok", "Status", R"([false])", "null"},
      {"status error", "Status", R"([true])", "!failed to write file: no space"},
      {"exception contained", "Throws", R"([])", "!Throws: internal error: oops"},
      {"raw operation", "Raw", R"([1,2])", R"({"n":2})"},
      {"unknown", "Missing", R"([])", "!unknown operation Missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Json> r = ops.Call(c.op, Json::parse(c.args));
    const std::string want = c.want;
    // No JSON text starts with "!", so the mark cannot be confused with an expected reply.
    if (want[0] == '!') {
      ASSERT_FALSE(r.ok()) << r.value().dump();
      EXPECT_EQ(r.error().message(), want.substr(1));
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message();
      // Compares parsed values rather than text, so the spelling of a number or the spacing does
      // not matter.
      EXPECT_EQ(r.value(), Json::parse(want));
    }
  }
  // A record whose fields do not fit reports the decoder's complaint, not a crash.
  const Result<Json> bad = ops.Call("Norm", Json::parse(R"([{"x":"3"}])"));
  ASSERT_FALSE(bad.ok());
  // Checks just the prefix, since the rest of the message is the JSON library's own wording.
  EXPECT_EQ(bad.error().message().rfind("Norm: argument 1: ", 0), 0u) << bad.error().message();
}

// A Json argument taken by reference is the caller's own value (a large request is not copied);
// one taken by value is a copy of it, as any other argument is.
TEST(OperationTableTest, JsonArgumentsAreReadInPlace) {
  OperationTable ops;
  const Json* seen = nullptr;
  ops.Add("ByReference", [&](const std::string& tag, const Json& value) {
    // Keeps the address, not the value, so that the check below can tell the caller's element from
    // an equal copy.
    seen = &value;
    return tag + value.dump();
  });
  ops.Add("ByValue", [](Json value) {
    // Changes the operation's own parameter; the caller's list must come out of the call
    // unchanged, which is checked below.
    value["changed"] = true;
    return value;
  });
  const Json args = Json::parse(R"(["t",{"a":[1,2]}])");
  const Result<Json> r = ops.Call("ByReference", args);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), R"(t{"a":[1,2]})");
  // Equal addresses prove that no copy was made on the way through the table's argument slots.
  EXPECT_EQ(seen, &args[1]);
  const Json value_args = Json::parse(R"([{"a":1}])");
  const Result<Json> changed = ops.Call("ByValue", value_args);
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_EQ(changed.value(), Json::parse(R"({"a":1,"changed":true})"));
  EXPECT_EQ(value_args, Json::parse(R"([{"a":1}])"));
  // The number 1 does not fit the text parameter, so the call fails before the operation runs,
  // although its second argument would be fine.
  EXPECT_FALSE(ops.Call("ByReference", Json::parse(R"([1,{}])")).ok());
}

TEST(OperationTableTest, NamesAreListedSorted) {
  const OperationTable ops = SampleTable();
  EXPECT_TRUE(ops.Has("Concat"));
  // Lookup is by exact name, so a difference in case is a different operation.
  EXPECT_FALSE(ops.Has("concat"));
  const auto names = ops.Names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(CallRunnerTest, CallsRunAtTheSameTime) {
  // Two tasks that each wait for the other finish only if both have threads of their own.
  CallRunner runner;
  // Shared by both tasks: Run gets a copy of the lambda each time, but the copies refer to this
  // one counter.
  std::atomic<int> arrived{0};
  auto task = [&] {
    arrived.fetch_add(1);
    while (arrived.load() < 2) std::this_thread::yield();
  };
  ASSERT_TRUE(runner.Run(task).ok());
  ASSERT_TRUE(runner.Run(task).ok());
  // With a single shared thread the first task would spin forever waiting for the second, and this
  // would return false after ten seconds. The limit matters only on failure.
  EXPECT_TRUE(runner.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(arrived.load(), 2);
}

TEST(EventQueueTest, KeepsOrderAndCoalescesLatestOnly) {
  EventQueue q;
  EXPECT_TRUE(q.Push("laser-position", Json::array({1}), true));
  EXPECT_FALSE(q.Push("stream-status", Json::array({"a"}), false));
  // Drops the waiting position 1 and appends 2 at the end, behind the status event. The queue was
  // not empty, so no new delivery is asked for.
  EXPECT_FALSE(q.Push("laser-position", Json::array({2}), true));
  EXPECT_FALSE(q.Push("stream-status", Json::array({"b"}), false));
  EXPECT_FALSE(q.Push("laser-position", Json::array({3}), true));
  const auto events = q.Take();
  // Five pushes leave three events, because positions 1 and 2 were each replaced by the next one.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "stream-status");
  EXPECT_EQ(events[0].values, Json::array({"a"}));
  EXPECT_EQ(events[1].name, "stream-status");
  EXPECT_EQ(events[1].values, Json::array({"b"}));
  // A replaced event does not keep its old place: the position was pushed first but is delivered
  // last, where its newest push put it.
  EXPECT_EQ(events[2].name, "laser-position");
  EXPECT_EQ(events[2].values, Json::array({3}));
  EXPECT_TRUE(q.Take().empty());
  // Taking the events emptied the queue, so this push has to ask for a delivery again.
  EXPECT_TRUE(q.Push("x", Json::array(), false));
}

TEST(BridgeTextTest, CallRequestsAndJsonText) {
  const auto ok = ParseCallRequest(R"({"name":"GetVersion","args":[]})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->name, "GetVersion");
  EXPECT_EQ(ok->args, Json::array());
  const auto no_args = ParseCallRequest(R"({"name":"GetVersion"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args, Json::array());
  // In order: no JSON at all, a list instead of an object, no name, a name that is not text, and
  // arguments that are not a list.
  for (const char* bad : {"", "[]", "{\"args\":[]}", "{\"name\":1}", "{\"name\":\"a\",\"args\":{}}"}) {
    EXPECT_FALSE(ParseCallRequest(bad).ok()) << bad;
  }
  // Invalid UTF-8 is replaced rather than thrown.
  EXPECT_EQ(ToJsonText(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(BridgeTextTest, PeekMessageKind) {
  struct Case {
    const char* name;
    std::string message;
    const char* kind;
  };
  // The kind counts only as text directly in the top-level object, wherever it stands among the
  // members. A broken message still yields its kind if the damage comes later, as with the 1000
  // stray braces, but gives an empty one if the parser meets the damage first.
  const Case cases[] = {
      {"call", R"({"kind":"call","name":"A","args":[]})", "call"},
      {"clipboard read", R"({"kind":"clipboard.read"})", "clipboard.read"},
      {"clipboard write", R"( { "kind" : "clipboard.write", "text":"x"})", "clipboard.write"},
      {"kind after other members", R"({"text":"x","n":[1,{"a":2}],"kind":"clipboard.write"})", "clipboard.write"},
      // Reading ends at "kind": what follows, even if broken, is the call's thread's to read.
      {"stops at kind", R"({"kind":"call","name":"A","args":[)" + std::string(1000, '{'), "call"},
      {"nested kind is not the message's", R"({"name":"A","args":[{"kind":"clipboard.read"}]})", ""},
      {"no kind", R"({"name":"A","args":[]})", ""},
      {"kind not text", R"({"kind":{"a":"clipboard.read"},"x":"y"})", ""},
      {"kind a list", R"({"kind":["clipboard.read"]})", ""},
      {"not an object", R"(["kind","clipboard.read"])", ""},
      {"text", R"("clipboard.read")", ""},
      {"broken before kind", R"({"name":,"kind":"clipboard.read"})", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PeekMessageKind(c.message), c.kind);
  }
}

// The window's thread only makes the task of a call message; reading the message happens when
// the task runs on the call's thread, and every reply and error arrives through the task.
TEST(CallTaskTest, MessageIsReadOnTheCallsThread) {
  const OperationTable ops = SampleTable();
  struct Case {
    const char* name;
    std::string message;
    bool ok;
    const char* want;  // reply text, or the error text
  };
  // The broken message is 39 characters long, so the parse error at column 40 points just past its
  // end. Errors from parsing carry the "bridge: " prefix, while those from the table arrive as the
  // table wrote them.
  const Case cases[] = {
      {"call", R"({"kind":"call","name":"Concat","args":["a","b"]})", true, R"("ab")"},
      {"no arguments", R"({"kind":"call","name":"Nothing"})", true, "null"},
      {"not JSON", R"({"kind":"call","name":"Concat","args":[)", false,
       "bridge: call message is not valid JSON: json: parse error at line 1, column 40: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {"not an object", "[1]", false, "bridge: call message is not a JSON object"},
      {"no name", R"({"kind":"call","args":[]})", false, "bridge: call message without a name"},
      {"arguments not a list", R"({"name":"Concat","args":{}})", false, "bridge: call arguments must be a list"},
      {"argument error", R"({"name":"Concat","args":["a",1]})", false, "Concat: argument 2: expected text, got number"},
      {"unknown operation", R"({"name":"Missing","args":[]})", false, "unknown operation Missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passed twice to CallTask: as the view that is read and as the owner that keeps the
    // characters alive.
    auto text = std::make_shared<const std::string>(c.message);
    int replies = 0;
    bool ok = false;
    std::string got;
    const std::function<void()> task =
        CallTask(&ops, *text, text, [&](bool r_ok, std::shared_ptr<const ReplyText> r) {
          ++replies;
          ok = r_ok;
          got = r->c_str();
        });
    text.reset();  // the task keeps the message alive
    EXPECT_EQ(replies, 0);  // nothing read or answered yet
    task();
    // Exactly one reply, whether the call succeeded or failed at any stage.
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(got, c.want);
  }
  bool ok = true;
  std::string got;
  // A string literal lives for the whole program, so no owner is needed. The message itself is
  // valid, so the error comes from the missing table.
  CallTask(nullptr, R"({"name":"A"})", nullptr, [&](bool r_ok, std::shared_ptr<const ReplyText> r) {
    ok = r_ok;
    got = r->c_str();
  })();
  EXPECT_FALSE(ok);
  EXPECT_EQ(got, "no operations");
}

// Many call messages read on their own threads at once, each answered once with its own reply.
TEST(CallTaskTest, CallsOnTheirOwnThreadsEachGetTheirReply) {
  const OperationTable ops = SampleTable();
  CallRunner runner;
  std::mutex mu;
  // Sized up front, so each callback writes to its own slot and the vector never reallocates while
  // threads are running.
  std::vector<std::string> got(16);
  // Calls 3, 7, 11 and 15 send a lone brace that cannot be parsed, so failures and successes are
  // mixed among the threads.
  for (int i = 0; i < 16; ++i) {
    auto text = std::make_shared<const std::string>(
        i % 4 == 3 ? std::string("{") : R"({"kind":"call","name":"Small","args":[)" + std::to_string(i) + "]}");
    // The index is captured by value, because the loop moves on while the task may still be
    // waiting to run.
    ASSERT_TRUE(runner.Run(CallTask(&ops, *text, text, [&, i](bool ok, std::shared_ptr<const ReplyText> r) {
                  std::lock_guard lock(mu);
                  // Six characters are enough for the largest reply, 28, and cut the parse error
                  // down to "bridge".
                  got[i] = (ok ? "" : "!") + std::string(r->c_str()).substr(0, 6);
                })).ok());
  }
  // Must succeed before the results are read without the lock: a task leaves the runner's count
  // only after its reply has been stored.
  ASSERT_TRUE(runner.WaitIdle(std::chrono::seconds(10)));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], i % 4 == 3 ? "!bridge" : std::to_string(2 * i)) << i;
}

// What the window hands the page: a reply written ahead is its own text, zero-terminated; any
// other value is its JSON text, and a raw part inside a value is written in place.
TEST(BridgeTextTest, ReplyTextOfRawAndTreeValues) {
  const std::string raw = R"({"elements":[{"id":"a"}],"n":1})";
  // A raw value is handed over as it stands, without being parsed or written again.
  EXPECT_STREQ(ReplyText(RawJson(std::vector<std::uint8_t>(raw.begin(), raw.end()))).c_str(), raw.c_str());
  // An empty raw text must still give a valid empty string, which works because its terminating
  // zero is stored.
  EXPECT_STREQ(ReplyText(RawJson(std::vector<std::uint8_t>())).c_str(), "");
  // Here the raw part is a member of an ordinary object, so the reply is built by the JSON writer,
  // which places the raw text in the output without quoting it.
  EXPECT_STREQ(ReplyText(Json{{"doc", RawJson(raw)}, {"x", 0.5}}).c_str(), (R"({"doc":)" + raw + R"(,"x":0.5})").c_str());
  EXPECT_STREQ(ReplyText(std::string("plain")).c_str(), "plain");
}

// Hostile call messages from the page: refused with a reason, or read with a replacement.
TEST(BridgeTextTest, DeepAndUnpairedCallMessages) {
  // The brackets are balanced, so the message is valid JSON and its depth is the one reason to
  // refuse it.
  const std::string deep =
      R"({"name":"GetVersion","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const auto refused = ParseCallRequest(deep);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "bridge: call message is not valid JSON: json: nesting deeper than 512 levels");

  struct Case {
    const char* name;
    std::string message;
    std::string arg;  // the first argument as read
  };
  // Half of a surrogate pair becomes the replacement character, bytes EF BF BD, while a full pair
  // is joined into one four-byte character. The raw literals pass the escapes on to the JSON
  // reader undecoded. Some expected texts are split in two because a hex escape would otherwise
  // swallow a following "d" or "A" as another digit.
  const Case cases[] = {
      {"lone low surrogate", R"({"name":"A","args":["abc\udc00def"]})", "abc\xEF\xBF\xBD" "def"},
      {"lone high surrogate at the end", R"({"name":"A","args":["x\uD800"]})", "x\xEF\xBF\xBD"},
      {"high surrogate before a letter", R"({"name":"A","args":["\ud800\u0041"]})", "\xEF\xBF\xBD" "A"},
      {"pair kept", R"({"name":"A","args":["\ud83d\ude00"]})", "\xF0\x9F\x98\x80"},
      {"escaped backslash is not an escape", R"({"name":"A","args":["\\udc00"]})", "\\udc00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ParseCallRequest(c.message);
    // Bad surrogates must not fail the call: the message is repaired and still read.
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->args[0].get<std::string>(), c.arg);
  }
}

}  // namespace
}  // namespace quorvel::platform
