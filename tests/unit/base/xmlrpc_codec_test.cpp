/*
 * Checks the XML-RPC codec against Python's xmlrpc module in both directions, against literal
 * documents and texts, and against a second route to the same JSON on random values. In the Python
 * tests, run_python hands XML from the codec, or JSON made by tagged, to PYTHON_SIDE through a
 * temporary file, and the mode argument decides what the script does with it. Its printed answer
 * is parsed and compared with the original value. every_type supplies the sample that several
 * tests share.
 */
#include "base/xmlrpc_codec.hpp"

#include "base/base64.hpp"
#include "base/json_text.hpp"
#include "base/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>

namespace qor::xmlrpc {
namespace {

using Json = nlohmann::ordered_json;

// Python's xmlrpc module is the independent reader and writer. Values cross over as JSON with
// tags for the two types JSON lacks.
constexpr const char* PYTHON_SIDE = R"PY(
import sys, json, base64, xmlrpc.client as x
def plain(v):
    if isinstance(v, x.DateTime): return {"$dt": v.value}
    if isinstance(v, x.Binary): return {"$b64": base64.b64encode(v.data).decode()}
    if isinstance(v, (list, tuple)): return [plain(i) for i in v]
    if isinstance(v, dict): return {k: plain(i) for k, i in v.items()}
    return v
def native(v):
    if isinstance(v, dict) and "$dt" in v: return x.DateTime(v["$dt"])
    if isinstance(v, dict) and "$b64" in v: return x.Binary(base64.b64decode(v["$b64"]))
    if isinstance(v, list): return [native(i) for i in v]
    if isinstance(v, dict): return {k: native(i) for k, i in v.items()}
    return v
mode, path = sys.argv[1], sys.argv[2]
data = open(path, encoding="utf-8", newline="").read()
if mode == "load":
    params, method = x.loads(data, use_builtin_types=False)
    print(json.dumps({"method": method, "params": plain(list(params))}))
elif mode == "load-response":
    try:
        params, _ = x.loads(data, use_builtin_types=False)
        print(json.dumps({"value": plain(params[0])}))
    except x.Fault as f:
        print(json.dumps({"faultCode": f.faultCode, "faultString": f.faultString}))
else:
    d = json.loads(data)
    if mode == "dump":
        out = x.dumps(tuple(native(d["params"])), methodname=d["method"], allow_none=True)
    elif mode == "respond":
        out = x.dumps((native(d),), methodresponse=True, allow_none=True)
    else:
        out = x.dumps(x.Fault(d["code"], d["string"]), methodresponse=True)
    sys.stdout.write(out)
)PY";

// The input travels in a file because a child's standard input is the null device. The TempDir
// lives until the function returns, after the child has ended, so the script can still open the
// file.
std::string run_python(const std::string& mode, const std::string& input) {
  test::TempDir dir;
  const auto file = dir.write("input.txt", input);
  auto child = process::ChildProcess::spawn({.argv = {"/usr/bin/python3", "-c", PYTHON_SIDE, mode, file.string()}});
  // read_line drops the line ends, so a newline is put back after each line. A bare "\r" printed
  // by Python would come back as a newline, so samples that Python writes as XML should hold none.
  // Error output is merged in as well, so a Python traceback shows up in the failure message.
  std::string out;
  while (auto line = child->read_line()) out += *line + "\n";
  EXPECT_EQ(child->wait(), 0) << out;
  return out;
}

// Mirrors plain() in PYTHON_SIDE, so both sides describe a value by the same JSON. Containers are
// walked here rather than given to to_json, which throws NoJsonForm for a date or binary value at
// any depth.
Json tagged(const Value& value) {
  // The inner braces are a name and value pair, which nlohmann's list constructor turns into an
  // object with one member.
  if (value.is_datetime()) return {{"$dt", value.as_datetime().text}};
  if (value.is_binary()) return {{"$b64", base64::encode(value.as_binary().bytes)}};
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value.as_array()) out.push_back(tagged(item));
    return out;
  }
  if (value.is_struct()) {
    // ordered_json keeps insertion order and compares by it, so a comparison with Python's answer
    // also checks the order of the members.
    Json out = Json::object();
    for (const auto& member : value.as_struct()) out[member.name] = tagged(member.value);
    return out;
  }
  return to_json(value);
}

Value untagged(const Json& json) {
  if (json.is_object() && json.contains("$dt")) return DateTime{json["$dt"].get<std::string>()};
  if (json.is_object() && json.contains("$b64")) return Binary{base64::decode(json["$b64"].get<std::string>())};
  if (json.is_array()) {
    Array out;
    for (const auto& item : json) out.push_back(untagged(item));
    return out;
  }
  if (json.is_object()) {
    Struct out;
    for (const auto& [name, item] : json.items()) out.set(name, untagged(item));
    return out;
  }
  return from_json(json);
}

// One value of every type, nested, with texts that need escaping.
Array every_type() {
  // The integers stop at the 32-bit maximum because Python's writer refuses wider ones. Binary is
  // given its length, 7, since its first byte is a NUL. The responses test takes the last item,
  // the nested Struct, as its "Result", so new samples belong before it.
  return Array{
      Nil{},
      true,
      false,
      0,
      -7,
      std::numeric_limits<std::int32_t>::max(),
      1.0,
      -0.5,
      1e16,
      1.5e-7,
      0.1,
      "",
      "a & <b> ' \" \xC3\xA9 \xF0\x9F\x98\x80 \t tab\nline  ",
      "   ",
      DateTime{"20261216T08:19:53"},
      Binary{std::string("\x00\x01\xff abc", 7)},
      Array{1, "two", Array{}, Struct{}},
      Struct{{"z", 1}, {"a", Struct{{"nested", Array{Nil{}}}}}, {"m", "x"}, {"RunDate", DateTime{"20240501T13:02:03"}}},
  };
}

TEST(XmlRpcPython, PythonReadsOurCallAndWritesItBackTheSame) {
  const Array params = every_type();
  const auto loaded = Json::parse(run_python("load", call_document("execute", params)));
  EXPECT_EQ(loaded["method"], "execute");
  EXPECT_EQ(loaded["params"], tagged(params));

  // Now the other way: Python rebuilds its native values from the tags and writes the call, and
  // parse_call must return equal Values. The script sets allow_none, without which Python refuses
  // to write the Nil items.
  const Json request = {{"method", "ExecuteWithTimeout"}, {"params", tagged(params)}};
  const auto call = parse_call(run_python("dump", request.dump()));
  EXPECT_EQ(call.method, "ExecuteWithTimeout");
  EXPECT_EQ(call.params, params);
}

TEST(XmlRpcPython, ResponsesAndFaultsBothWays) {
  const Value answer = Struct{{"Output", ">>> x\nline <b>"}, {"Result", every_type().back()}, {"List", every_type()}};
  // The script wraps the value in a tuple of one, the single parameter of a response;
  // parse_response returns it without an array around it.
  EXPECT_EQ(parse_response(run_python("respond", tagged(answer).dump())), answer);
  EXPECT_EQ(Json::parse(run_python("load-response", response_document(answer)))["value"], tagged(answer));

  try {
    // A fault is thrown, not returned, so the next line runs only if parse_response took the
    // document for an ordinary answer. The exception is caught by hand because its code, string
    // and message are all examined.
    parse_response(run_python("fault", Json{{"code", 4}, {"string", "Script <b>failed</b>"}}.dump()));
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.code(), Value(4));
    EXPECT_EQ(fault.string(), Value("Script <b>failed</b>"));
    EXPECT_STREQ(fault.what(), "Fault 4: 'Script <b>failed</b>'");
  }
  const auto fault = Json::parse(run_python("load-response", fault_document(1, "Script failed")));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(fault, (Json{{"faultCode", 1}, {"faultString", "Script failed"}}));
}

TEST(XmlRpcPython, WideIntegersAndCarriageReturnsReachPythonIntact) {
  // An XML reader turns a raw "\r" into a newline, so these survive only when written as character
  // references. The script opens its file with newline="" so that Python's file layer does not
  // change them either. This goes one way only, as Python's writer would refuse the wide integers.
  const Array params{std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::min(), "a\r\nb\rc"};
  const auto loaded = Json::parse(run_python("load", call_document("m", params)));
  EXPECT_EQ(loaded["params"], tagged(params));
}

TEST(XmlRpcCodec, CallDocumentLayout) {
  // The literal fixes every line break as well as the tags; they fall where Python's own writer
  // puts them.
  EXPECT_EQ(call_document("execute", {"put 1", Struct{{"a", 1}}}),
            "<?xml version='1.0'?>\n<methodCall>\n<methodName>execute</methodName>\n<params>\n"
            "<param>\n<value><string>put 1</string></value>\n</param>\n"
            "<param>\n<value><struct>\n<member>\n<name>a</name>\n<value><int>1</int></value>\n</member>\n"
            "</struct></value>\n</param>\n</params>\n</methodCall>\n");
}

TEST(XmlRpcCodec, ReadsTheLenientFormsPeersWrite) {
  struct Case {
    const char* value_xml;
    Value expected;
  };
  // A value without a type element is a string. Blanks inside strings are kept, while those around
  // integers, dates and base64 text are dropped. A repeated struct member keeps its first place
  // but takes the last value: b=1, a=2, b=3 gives b "3", then a "2".
  const Case cases[] = {
      {"<value>plain</value>", "plain"},
      {"<value></value>", ""},
      {"<value><string/></value>", ""},
      {"<value><string>  two  spaces  </string></value>", "  two  spaces  "},
      {"<value><string><![CDATA[<raw> & ]]></string></value>", "<raw> & "},
      {"<value><i4> -12 </i4></value>", -12},
      {"<value><i8>1099511627776</i8></value>", std::int64_t{1} << 40},
      {"<value><ex:nil xmlns:ex='http://ws.apache.org/xmlrpc/namespaces/extensions'/></value>", Nil{}},
      {"<value><boolean>1</boolean></value>", true},
      {"<value><double>+1.5E3</double></value>", 1500.0},
      {"<value><base64>\nAAH/\nYWJj\n</base64></value>", Binary{std::string("\x00\x01\xff"
                                                                            "abc",
                                                                            6)}},
      {"<value><dateTime.iso8601> 20261216T08:19:53 </dateTime.iso8601></value>", DateTime{"20261216T08:19:53"}},
      {"<value><array><data></data></array></value>", Array{}},
      {"<value><array/></value>", Array{}},
      {"<value><struct><member><name>b</name><value>1</value></member><member><name>a</name><value>2</value></member>"
       "<member><name>b</name><value>3</value></member></struct></value>",
       Struct{{"b", "3"}, {"a", "2"}}},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string("<?xml version='1.0'?><methodResponse><params><param>") + c.value_xml +
                            "</param></params></methodResponse>";
    EXPECT_EQ(parse_response(doc), c.expected) << c.value_xml;
  }
  // One parameter comes back bare, but two come back together as an Array.
  EXPECT_EQ(parse_response("<methodResponse><params><param><value>a</value></param><param><value>b</value></param>"
                           "</params></methodResponse>"),
            Value(Array{"a", "b"}));
}

TEST(XmlRpcCodec, RejectsMalformedDocuments) {
  std::string deep;
  // Opens a thousand arrays and closes none, to check that deep nesting ends in a ParseError and
  // not in an exhausted stack.
  for (int i = 0; i < 1000; ++i) deep += "<value><array><data>";
  // Twenty nines do not fit in 64 bits, so that integer is an error and is not clamped. A second
  // type element or a second params is refused, not skipped, and a fault must be a struct that has
  // its members.
  const std::string bad_documents[] = {
      "",
      "not xml",
      "<methodResponse><params><param><value><struct>",
      "<methodCall><methodName>x</methodName></methodCall>",
      "<methodResponse><params><param><value><int>12x</int></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><int>99999999999999999999</int></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><boolean>yes</boolean></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><double>1.5x</double></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><float/></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><blob>1</blob></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><base64>A</base64></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><struct><member><name>a</name></member></struct></value></param>"
      "</params></methodResponse>",
      "<methodResponse><params><param><value><int>1</int><int>2</int></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><array><item/></array></value></param></params></methodResponse>",
      "<methodResponse><fault><value><struct></struct></value></fault></methodResponse>",
      "<methodResponse><fault><value><string>x</string></value></fault></methodResponse>",
      "<methodResponse><params/><params/></methodResponse>",
      "<methodResponse><params><param><value>" + deep + "</value></param></params></methodResponse>",
  };
  for (const auto& doc : bad_documents) {
    // The message is cut to 120 characters because the nested document alone has 1000 times 20
    // characters of opening tags.
    EXPECT_THROW(parse_response(doc), ParseError) << doc.substr(0, 120);
  }
  EXPECT_THROW(parse_call("<methodCall><params/></methodCall>"), ParseError);
  // A method name made only of blanks counts as missing.
  EXPECT_THROW(parse_call("<methodCall><methodName> </methodName></methodCall>"), ParseError);
}

TEST(XmlRpcCodec, CallsRoundTripThroughOurOwnReader) {
  const auto call = parse_call(call_document("StartSession", every_type()));
  EXPECT_EQ(call.method, "StartSession");
  EXPECT_EQ(call.params, every_type());
  // A call may leave out params altogether, which means no arguments.
  EXPECT_EQ(parse_call("<methodCall><methodName>Quit</methodName></methodCall>").params, Array{});
}

TEST(XmlRpcText, TextFormsFollowPython) {
  struct Case {
    Value value;
    const char* text;
  };
  // A string on its own is given as it is; inside an array or struct it takes its repr form.
  // Single quotes are used unless the text holds a single quote and no double one. An invalid byte
  // becomes U+FFFD here, unlike in py_repr, which shows a surrogate escape.
  const Case cases[] = {
      {"as is 'q'", "as is 'q'"},
      {true, "True"},
      {false, "False"},
      {-42, "-42"},
      {1.0, "1.0"},
      {Nil{}, "None"},
      {DateTime{"20261216T08:19:53"}, "20261216T08:19:53"},
      {Binary{"a'\x01"}, "b\"a'\\x01\""},
      {Array{"a", 1, 2.5, Array{}}, "['a', 1, 2.5, []]"},
      {Array{"it's", "say \"hi\"", "both ' \"", "tab\tnew\nline\\"},
       R"(["it's", 'say "hi"', 'both \' "', 'tab\tnew\nline\\'])"},
      {Struct{{"k", "v"}, {"n", Struct{{"x", Nil{}}}}}, "{'k': 'v', 'n': {'x': None}}"},
      {Array{"\xC3\xA9\x7f\xC2\x85", "bad\xff"}, "['\xC3\xA9\\x7f\\x85', 'bad\xEF\xBF\xBD']"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.value), c.text);
  // to_repr quotes even a string that stands alone, where to_text would give the bare x.
  EXPECT_EQ(to_repr(Value("x")), "'x'");
}

TEST(XmlRpcText, RealsInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases sit on both sides of the switch to an exponent: 1234567890123456.0 is written out
  // but 1e16 is not, and 0.0001 is but 1e-5 is not. The exponent has at least two digits, and
  // negative zero keeps its sign.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {123.456, "123.456"},
      {1e16, "1e+16"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {1.5e-7, "1.5e-07"},
      {1e300, "1e+300"},
      {1234567890123456.0, "1234567890123456.0"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(real_text(c.value), c.text);
}

TEST(XmlRpcValue, JsonFormsAndTheValuesThatHaveNone) {
  const Value answer = Struct{{"Output", "ok"}, {"n", Array{1, 2.5, true, Nil{}}}, {"Result", Struct{{"b", "x"}}}};
  EXPECT_EQ(to_json(answer).dump(), R"({"Output":"ok","n":[1,2.5,true,null],"Result":{"b":"x"}})");
  EXPECT_EQ(from_json(to_json(answer)), answer);

  // The date lies two structs down: one value without a JSON form makes the whole conversion fail.
  EXPECT_THROW(to_json(Struct{{"Result", Struct{{"RunDate", DateTime{"20240501T13:02:03"}}}}}), NoJsonForm);
  EXPECT_THROW(to_json(Array{Binary{"x"}}), NoJsonForm);

  // This is 2^64 - 1, too large for a signed 64-bit integer, so it becomes the nearest real, which
  // is 2^64.
  EXPECT_EQ(from_json(Json::parse("18446744073709551615")), Value(1.8446744073709552e19));
  EXPECT_EQ(from_json(Json::parse(R"({"b":1,"a":[null,"x"]})")), Value(Struct{{"b", 1}, {"a", Array{Nil{}, "x"}}}));
}

// Random values of every JSON-able kind, nested a few levels: texts of random bytes (quotes,
// backslashes, controls, invalid UTF-8, non-ASCII), reals from random bits, integers at the ends.
class RandomValues {
 public:
  // The fixed seed lets a failure be repeated with the same build. Another compiler or standard
  // library may give other values, since the order in which arguments are evaluated and the
  // distribution's method are left to them.
  explicit RandomValues(unsigned seed) : random_(seed) {}

  // depth limits the nesting: value passes depth - 1 to the containers it makes, and at 0 it makes
  // none, so the recursion ends. Names are random too, and a repeated one replaces the earlier
  // member, so the result can have fewer members than were drawn.
  Struct map(int depth) {
    Struct out;
    const int members = pick(0, 6);
    for (int i = 0; i < members; ++i) out.set(text(), value(depth));
    return out;
  }

 private:
  Value value(int depth) {
    // At depth 0 the draw stops at 5, which leaves out the array and struct cases.
    switch (pick(0, depth > 0 ? 7 : 5)) {
      case 0: return Nil{};
      case 1: return pick(0, 1) == 1;
      case 2: {
        const std::int64_t ends[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(), pick(-100000, 100000)};
        return ends[pick(0, 4)];
      }
      // Joins two 32-bit draws into 64 bits and reads them as a double, so infinities, NaN and
      // subnormal numbers can turn up as well.
      case 3: return std::bit_cast<double>(static_cast<std::uint64_t>(random_()) << 32 | random_());
      // Two case numbers lead here, so texts come up twice as often as each other kind.
      case 4:
      case 5: return text();
      case 6: {
        Array items;
        const int count = pick(0, 4);
        for (int i = 0; i < count; ++i) items.push_back(value(depth - 1));
        return items;
      }
      default: return map(depth - 1);
    }
  }
  std::string text() {
    // "\xc3" is a lead byte without its continuation and "\xff" is never valid, so the joined
    // texts are often invalid UTF-8. Both ends of pick's range can be drawn, hence the - 1 on the
    // index.
    static constexpr std::string_view PIECES[] = {
        "a",    "Output", " ",          "\"",       "\\",           "\n",
        "\t",   "\x01",   "\x7f",       "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "\xc3", "\xff",   "C:\\Results"};
    std::string out;
    const int count = pick(0, 8);
    for (int i = 0; i < count; ++i) out += PIECES[pick(0, static_cast<int>(std::size(PIECES)) - 1)];
    return out;
  }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::mt19937 random_;
};

TEST(XmlRpcValue, SpacedAsciiJsonIsTheTextOfTheJsonForm) {
  RandomValues values(20261217);
  for (int i = 0; i < 20000; ++i) {
    const Struct map = values.map(3);
    // The single call must give the same bytes as building the Json tree first and then printing
    // it. ASSERT stops at the first difference and shows the map that caused it.
    ASSERT_EQ(spaced_ascii_json(map), json::spaced_ascii(to_json(Value(map)))) << to_text(Value(map));
  }
  EXPECT_EQ(spaced_ascii_json(Struct{}), "{}");
  // A space follows each colon and comma, but empty containers are written without one inside.
  EXPECT_EQ(spaced_ascii_json(Struct{{"e", Array{}}, {"o", Struct{}}}), R"({"e": [], "o": {}})");
  EXPECT_THROW(spaced_ascii_json(Struct{{"Result", Struct{{"RunDate", DateTime{"20240501T13:02:03"}}}}}), NoJsonForm);
  EXPECT_THROW(spaced_ascii_json(Struct{{"n", Array{1, Binary{"x"}}}}), NoJsonForm);
}

TEST(XmlRpcValue, LengthsAndTypedAccess) {
  // Strings are measured in code points, so these three bytes count as 2, while Binary is measured
  // in bytes. Numbers and dates have no length, which is not the same as length 0.
  EXPECT_EQ(Value("h\xC3\xA9").length(), 2u);
  EXPECT_EQ(Value(Binary{"abc"}).length(), 3u);
  EXPECT_EQ(Value(Struct{}).length(), 0u);
  EXPECT_EQ(Value(5).length(), std::nullopt);
  EXPECT_EQ(Value(DateTime{"x"}).length(), std::nullopt);
  EXPECT_THROW(Value(5).as_string(), TypeError);
  // A member that is not there raises the same TypeError as access by the wrong type.
  EXPECT_THROW(Struct{}.at("Output"), TypeError);

  Struct s{{"a", 1}, {"b", 2}};
  // Setting a name that exists replaces its value and adds no second member.
  s.set("a", 3);
  EXPECT_EQ(s, (Struct{{"a", 3}, {"b", 2}}));
  EXPECT_TRUE(s.erase("a"));
  EXPECT_FALSE(s.contains("a"));
}

}  // namespace
}  // namespace qor::xmlrpc
