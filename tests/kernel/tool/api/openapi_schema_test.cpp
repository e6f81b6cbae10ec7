/*
 * Checks how text values in a request body are turned into the numbers and booleans that OpenAPI
 * documents ask for. buildTable() reduces YAML documents to a table keyed by method and path, and
 * coerceRawBody() and coerceFormBody() look up the operation there and retype the body by its
 * schema. The first tests use the table of the embedded documents, the later ones build tables
 * from small documents of their own. Throughout, a value that does not fit its type stays text,
 * and a raw body in which nothing is typed comes back exactly as written.
 */
#include "kernel/tool/api/openapi_schema.h"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/embedded.h"
#include "kernel/tool/api_catalog.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::api {
namespace {

using ::testing::ElementsAreArray;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// ---- the embedded documents ----

TEST(OpenAPIDocs, AllTwentyOneAreEmbeddedAndDecode) {
  // The names stand in the order in which core::embedded::all() yields the documents, because
  // ElementsAreArray compares by position. A document added under openapi/ must be entered here at
  // its place.
  const std::vector<std::string> names = {
      "adtracking", "ai_site", "analytics", "apikey", "card_generate", "config", "connector",
      "corvane", "customer_service", "fulfillment", "identity_sso", "install", "material",
      "open_platform", "order", "page", "quotation", "release", "site", "smart_import", "visitor"};
  std::vector<std::string> found;
  for (const auto& f : core::embedded::all()) {
    if (f.name.starts_with("openapi/")) found.emplace_back(f.name);
  }
  std::vector<std::string> want;
  for (const auto& n : names) want.push_back("openapi/" + n + ".openapi.yaml");
  EXPECT_THAT(found, ElementsAreArray(want));
  for (const auto& name : want) {
    SCOPED_TRACE(name);
    auto doc = decodeDoc(*core::embedded::find(name));
    ASSERT_THAT(doc, IsOk());
    EXPECT_FALSE(doc->Paths.empty());
    for (const auto& [path, ops] : doc->Paths) {
      for (const auto& [method, op] : ops) EXPECT_TRUE(op.has_value()) << method << " " << path;
    }
  }
}

// Every typed field the back-office functions rely on, reached through the
// embedded documents; fields the documents describe as text stay text.
TEST(OpenAPIDocs, TypeTheCatalogueBodies) {
  // The catalogue row named by fn supplies the method and path; out is compared as exact text,
  // including key order and spacing.
  struct Row {
    const char* fn;
    const char* in;
    const char* out;
  };
  // A body with a typed value is written anew, with sorted keys and no blanks, while number text
  // keeps its digits: "9.90" becomes 9.90. In the first createquotation row the price "¥1,299.00"
  // loses its sign and comma, but remark "12" stays text because its schema says so. The quantity
  // is an integer, so "2.5" is left alone. Each operation follows its own schema: createquotation
  // types visitor_id, updatequotation does not. The last row is cut off and no valid JSON, so it
  // returns untouched.
  const Row rows[] = {
      {"savenav",
       R"({"items":[{"uuid":"u1","name":"首页","page_uuid":"p1","sort":"0"},{"name":"价格","sort":" 1 "}]})",
       R"({"items":[{"name":"首页","page_uuid":"p1","sort":0,"uuid":"u1"},{"name":"价格","sort":1}]})"},
      {"createquotation",
       R"({"title":"套餐","items":[{"name":"A","price":"¥1,299.00","quantity":"2","price_unit":"次"}],"visitor_id":"7","sms_notify_fulfillment":"是","remark":"12"})",
       R"({"items":[{"name":"A","price":1299.00,"price_unit":"次","quantity":2}],"remark":"12","sms_notify_fulfillment":true,"title":"套餐","visitor_id":7})"},
      {"createquotation",
       R"({"title":"t","items":[{"name":"A","price":"12 元","quantity":"2.5"}]})",
       R"({"items":[{"name":"A","price":12,"quantity":"2.5"}],"title":"t"})"},
      {"batchquotations",
       R"({"items":[{"title":"t","items":[{"price":"3","quantity":"4"}],"visitor_id":"0","sms_notify_fulfillment":"否"}]})",
       R"({"items":[{"items":[{"price":3,"quantity":4}],"sms_notify_fulfillment":false,"title":"t","visitor_id":0}]})"},
      {"updatequotation",
       R"({"items":[{"price":"9.90","quantity":"1"}],"sms_notify_fulfillment":"true","visitor_id":"7"})",
       R"({"items":[{"price":9.90,"quantity":1}],"sms_notify_fulfillment":true,"visitor_id":"7"})"},
      {"batchpricequotations", R"({"uuids":["a"],"mode":"percent","value":"-10"})",
       R"({"mode":"percent","uuids":["a"],"value":-10})"},
      {"batchpricequoteitems",
       R"({"uuids":["1"],"mode":"delta","value":"0.5"})", R"({"mode":"delta","uuids":["1"],"value":0.5})"},
      {"createquoteitem", R"({"name":"设计","price":"￥3，000","price_unit":"页"})",
       R"({"name":"设计","price":3000,"price_unit":"页"})"},
      {"updatequoteitem", R"({"price":"8"})", R"({"price":8})"},
      {"batchquoteitems",
       R"({"items":[{"name":"a","price":"1"},{"name":"b","price":"x"}]})",
       R"({"items":[{"name":"a","price":1},{"name":"b","price":"x"}]})"},
      {"refundorder", R"({"amount":"100.50","reason":"7"})",
       R"({"amount":100.50,"reason":"7"})"},
      {"createadapter", R"({"name":"a","enabled":" YES "})",
       R"({"enabled":true,"name":"a"})"},
      {"updateadapter", R"({"enabled":"0"})", R"({"enabled":false})"},
      // "Y" is no yes/no word: nothing is typed, the body comes back as written.
      {"updateadapter", R"({"enabled" : "Y"})", R"({"enabled" : "Y"})"},
      {"batchdeletequotations", R"({"uuids":["1","2"]})", R"({"uuids":["1","2"]})"},
      {"setdelivery", R"({"delivery_type":"pickup","delivery_note":"1"})",
       R"({"delivery_type":"pickup","delivery_note":"1"})"},
      {"discoverfulfill", R"({"source_url":"https://a.example"})",
       R"({"source_url":"https://a.example"})"},
      {"createuser", R"({"age":"5","enabled":"yes"})",
       R"({"age":"5","enabled":"yes"})"},
      {"batchpricequotations",
       "{ \"value\": 5,\n  \"mode\": \"set\", \"uuids\": [\"a\"] }",
       "{ \"value\": 5,\n  \"mode\": \"set\", \"uuids\": [\"a\"] }"},
      {"createquotation", R"({"items":[{"price":"1"})", R"({"items":[{"price":"1"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.fn) + " " + r.in);
    const apiFn* fn = findAPI(r.fn);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(coerceRawBody(fn->Method, fn->Path, r.in), r.out);
  }
}

TEST(OpenAPIDocs, NoFormBodyOfTheCatalogueIsTyped) {
  struct Row {
    const char* fn;
    std::map<std::string, std::string> fields;
  };
  // Many of these values look like numbers or booleans on purpose: a schema that typed one of them
  // would make the result non-empty.
  const Row rows[] = {
      {"createpage", {{"title", "1"}, {"path", "/2"}}},
      {"savepage", {{"title", "1"}, {"path", "/a"}, {"content", "0"}}},
      {"setsite", {{"site_name", "1"}, {"theme", "true"}, {"portal_locale", "zh-CN"}}},
      {"setexpress", {{"express_no", "123456"}}},
      {"setremark", {{"remark", "1"}}},
      {"setuserstatus", {{"status", "active"}}},
      {"resetpassword", {{"password", "123456"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fn);
    const apiFn* fn = findAPI(r.fn);
    ASSERT_NE(fn, nullptr);
    // Keeps the sample complete: a field added to the catalogue row fails here until it is listed
    // above as well.
    EXPECT_EQ(fn->Body.size(), r.fields.size());
    // For a form, the empty string means that no field was typed, so there is no JSON body to send
    // in its place.
    EXPECT_EQ(coerceFormBody(fn->Method, fn->Path, r.fields), "");
  }
}

TEST(OpenAPIDocs, TableIsBuiltOnceForConcurrentFirstCallers) {
  std::vector<const oaTable*> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and the vector is not resized meanwhile, so the slots
  // need no lock; the joins below come before the first read.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &loadOpenAPI(); });
  for (auto& t : threads) t.join();
  for (auto* t : seen) EXPECT_EQ(t, seen[0]);
  // Equal addresses alone would also hold for an empty table, so one known key is looked up.
  EXPECT_TRUE(seen[0]->contains("PUT /site/nav"));
}

// ---- typing rules on small documents ----

// A document whose one operation "POST /t" has the body schema `schema`
// (YAML lines indented to sit under "schema:") and the given component
// schemas (indented to sit under "schemas:").
std::string docWith(const std::string& schema, const std::string& components = "") {
  // YAML nests by indentation, so schema lines must start at fourteen spaces and component names
  // at four. The pieces are joined directly, which means each argument has to end with a newline.
  return "openapi: 3.0.3\n"
         "paths:\n"
         "  /t:\n"
         "    post:\n"
         "      requestBody:\n"
         "        content:\n"
         "          application/json:\n"
         "            schema:\n" +
         schema + "components:\n  schemas:\n" + components;
}

std::string typed(const std::string& yaml, const std::string& body) {
  // The table is built from a pointer and a count of one, and both src and yaml live until the
  // call is over.
  const oaSource src{"t", yaml};
  return coerceRawBody(buildTable({&src, 1}), "POST", "/t", body);
}

TEST(OpenAPITyping, Strings) {
  const std::string doc = docWith(
      "              type: object\n"
      "              properties:\n"
      "                n: {type: number}\n"
      "                i: {type: integer}\n"
      "                b: {type: boolean}\n"
      "                s: {type: string}\n");
  struct Row {
    const char* in;
    const char* out;
  };
  // Currency signs, thousands commas, outer blanks and a trailing 元 are dropped before a number is
  // read; if nothing numeric is left, as with "元", the text stays. An integer takes plain digits
  // with a sign, so "1e2" is refused, and so is a twenty-digit value beyond the 64-bit range.
  // Booleans accept a fixed set of words in either case, and "Y" is not among them. Values that
  // are not strings, and fields unknown to the schema such as x, pass through unchanged.
  const Row rows[] = {
      {R"({"n":"¥1,299.00"})", R"({"n":1299.00})"},
      {R"({"n":" 12 元 "})", R"({"n":12})"},
      {R"({"n":"1e3"})", R"({"n":1e3})"},
      {R"({"n":"abc"})", R"({"n":"abc"})"},
      {R"({"n":"元"})", R"({"n":"元"})"},
      {R"({"i":"-42"})", R"({"i":-42})"},
      {R"({"i":"2.5"})", R"({"i":"2.5"})"},
      {R"({"i":"1e2"})", R"({"i":"1e2"})"},
      {R"({"i":"99999999999999999999"})", R"({"i":"99999999999999999999"})"},
      {R"({"b":" YES "})", R"({"b":true})"},
      {R"({"b":"True"})", R"({"b":true})"},
      {R"({"b":"1"})", R"({"b":true})"},
      {R"({"b":"是"})", R"({"b":true})"},
      {R"({"b":"No"})", R"({"b":false})"},
      {R"({"b":"否"})", R"({"b":false})"},
      {R"({"b":"Y"})", R"({"b":"Y"})"},
      {R"({"s":"5","i":"5"})", R"({"i":5,"s":"5"})"},
      {R"({"n":5,"i":null,"b":false,"x":"1"})", R"({"n":5,"i":null,"b":false,"x":"1"})"},
      // A cleaned text that reads as a number but is no JSON number cannot
      // be written: the whole body stays as the model wrote it.
      {R"({"n":"+5","i":"3"})", R"({"n":"+5","i":"3"})"},
      {R"({"n":".5","i":"3"})", R"({"n":".5","i":"3"})"},
      {R"({"n":"inf","i":"3"})", R"({"n":"inf","i":"3"})"},
      {R"({"n":"0x1p3","i":"3"})", R"({"n":"0x1p3","i":"3"})"},
      {R"({"i":"007","n":"3"})", R"({"i":"007","n":"3"})"},
      // Not numbers at all: only that field stays.
      {R"({"n":"0x1A","i":"3"})", R"({"i":3,"n":"0x1A"})"},
      {R"({"n":"1e400","i":"3"})", R"({"i":3,"n":"1e400"})"},
      {R"({"s":"<&>","i":"3"})", R"({"i":3,"s":"\u003c\u0026\u003e"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    // The spelling matters as well as the value: 1299.00 keeps its zeros, 1e3 is not expanded, and
    // a rewritten body escapes <, & and > even in a field that was not typed.
    EXPECT_EQ(typed(doc, r.in), r.out);
  }
}

TEST(OpenAPITyping, NumberText) {
  struct Row {
    const char* in;
    std::optional<std::string> out;
  };
  const Row rows[] = {
      {"¥1,299.00", "1299.00"}, {" 12 元", "12"},        {"￥3，000", "3000"},     {"\u3000 7\t", "7"},
      {"-0.5", "-0.5"},         {"+5", "+5"},            {"", std::nullopt},      {" , 元", std::nullopt},
      {"12a", std::nullopt},    {"1_0", std::nullopt},   {"0x1A", std::nullopt},  {"1e999", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(numberText(r.in), r.out);
  }
}

TEST(OpenAPITyping, TypeLists) {
  // A type may be a list, in which both the string "null" and YAML's bare null are passed over in
  // favour of the next name. The 5 in d is no type name and is skipped the same way, while c and e
  // end up with no usable type, so their values stay text.
  const std::string doc = docWith(
      "              type: object\n"
      "              properties:\n"
      "                a: {type: [\"null\", number]}\n"
      "                b: {type: [null, integer]}\n"
      "                c: {type: [\"null\"]}\n"
      "                d: {type: [5, boolean]}\n"
      "                e: {type: 5}\n");
  EXPECT_EQ(typed(doc, R"({"a":"1.5","b":"2","c":"3","d":"yes","e":"4"})"),
            R"({"a":1.5,"b":2,"c":"3","d":true,"e":"4"})");
}

TEST(OpenAPITyping, ArraysObjectsAndAllOf) {
  // Top merges the parts of allOf in order: Base makes x and y integers, then the second part
  // redefines y as boolean and wins, so "yes" becomes true. The reference to Missing resolves to
  // nothing and must not spoil the other parts.
  const std::string doc = docWith("              $ref: '#/components/schemas/Top'\n",
                                  "    Base:\n"
                                  "      type: object\n"
                                  "      properties:\n"
                                  "        x: {type: integer}\n"
                                  "        y: {type: integer}\n"
                                  "    Top:\n"
                                  "      allOf:\n"
                                  "        - $ref: '#/components/schemas/Base'\n"
                                  "        - properties:\n"
                                  "            y: {type: boolean}\n"
                                  "            list:\n"
                                  "              type: array\n"
                                  "              items: {type: number}\n"
                                  "            bare: {type: array}\n"
                                  "        - $ref: '#/components/schemas/Missing'\n");
  // Array elements are typed one by one: in list, "1" becomes 1 while "a" stays. bare has no items
  // schema, so its "1" is kept as text.
  EXPECT_EQ(typed(doc, R"({"x":"1","y":"yes","list":["1","a",2],"bare":["1"],"other":"1"})"),
            R"({"bare":["1"],"list":[1,"a",2],"other":"1","x":1,"y":true})");
}

// A chain of `hops` references from the body schema to a number schema.
std::string refChain(int hops) {
  // The reference from the body schema to S1 counts as the first hop. With hops = 2 the body
  // refers to S1, S1 to S2, and S2 is the number, which makes two references.
  std::string components;
  for (int i = 1; i <= hops; ++i) {
    components += "    S" + std::to_string(i) + ":\n";
    if (i < hops) {
      components += "      $ref: '#/components/schemas/S" + std::to_string(i + 1) + "'\n";
    } else {
      components += "      type: number\n";
    }
  }
  return docWith("              $ref: '#/components/schemas/S1'\n", components);
}

TEST(OpenAPITyping, ReferenceHopsAreBounded) {
  // Here the body is a bare JSON string, typed at its root. Sixteen references still lead to the
  // number; with seventeen the type is not reached and the quotes stay.
  EXPECT_EQ(typed(refChain(16), R"("5")"), "5");
  EXPECT_EQ(typed(refChain(17), R"("5")"), R"("5")");
  // A and B refer only to each other, so no type is ever found; the call has to end and leave the
  // value as it was.
  const std::string cycle = docWith("              $ref: '#/components/schemas/A'\n",
                                    "    A:\n      $ref: '#/components/schemas/B'\n"
                                    "    B:\n      $ref: '#/components/schemas/A'\n");
  EXPECT_EQ(typed(cycle, R"("5")"), R"("5")");
  // The same loop, but running through allOf instead of a plain chain of references.
  const std::string selfAllOf = docWith("              $ref: '#/components/schemas/A'\n",
                                        "    A:\n      allOf:\n        - $ref: '#/components/schemas/A'\n");
  EXPECT_EQ(typed(selfAllOf, R"("5")"), R"("5")");
}

TEST(OpenAPITyping, NestingDeeperThan32IsLeft) {
  // A value at level n sits under n-1 objects, each member "a".
  auto schema = [](int levels) {
    // Each turn opens one object with the member a and moves four spaces in, so the integer sits
    // under levels - 1 objects; levels = 1 gives a bare integer schema.
    std::string s, indent = "              ";
    for (int i = 1; i < levels; ++i) {
      s += indent + "properties:\n" + indent + "  a:\n";
      indent += "    ";
    }
    return docWith(s + indent + "type: integer\n");
  };
  auto body = [](int levels, const std::string& leaf) {
    std::string b = leaf;
    // Wraps the leaf levels - 1 times, to match the schema of the same level count.
    for (int i = 1; i < levels; ++i) b = "{\"a\":" + b + "}";
    return b;
  };
  // Level 33 is depth 32, still typed; level 34 is depth 33.
  EXPECT_EQ(typed(schema(33), body(33, "\"1\"")), body(33, "1"));
  EXPECT_EQ(typed(schema(34), body(34, "\"1\"")), body(34, "\"1\""));
}

TEST(OpenAPITable, RequestBodiesAndContentTypes) {
  // Shows which entries of a path count as operations and which bodies give a schema. summary,
  // parameters and the delete that is a list yield no key, while PUT counts in upper case and
  // finds its body through a component reference. A media type ending in +json is taken as JSON;
  // multipart is not. get has no body but still gets a key.
  const std::string yaml =
      "paths:\n"
      "  /a/{id}:\n"
      "    summary: not an operation\n"
      "    parameters: [{name: id, in: path}]\n"
      "    PUT:\n"
      "      requestBody: {$ref: '#/components/requestBodies/B'}\n"
      "    post:\n"
      "      requestBody:\n"
      "        content:\n"
      "          multipart/form-data: {schema: {properties: {n: {type: number}}}}\n"
      "    patch:\n"
      "      requestBody:\n"
      "        content:\n"
      "          application/vnd.api+json: {schema: {properties: {n: {type: number}}}}\n"
      "    get: {}\n"
      "    delete: [not, an, operation]\n"
      "components:\n"
      "  requestBodies:\n"
      "    B:\n"
      "      content:\n"
      "        application/json: {schema: {properties: {n: {type: integer}}}}\n";
  const oaSource src{"a", yaml};
  const oaTable table = buildTable({&src, 1});
  std::vector<std::string> keys;
  // A plus marks an operation with a usable schema, a minus one without.
  for (const auto& [k, v] : table) keys.push_back(k + (v.schema ? " +" : " -"));
  EXPECT_THAT(keys, ElementsAreArray({"GET /a/{} -", "PATCH /a/{} +", "POST /a/{} -", "PUT /a/{} +"}));
  // The lookup normalises what it is given: "put" and " /a/{0} " become "PUT /a/{}", the key that
  // /a/{id} in the document also yields.
  EXPECT_EQ(coerceRawBody(table, "put", " /a/{0} ", R"({"n":"3"})"), R"({"n":3})");
  // The multipart schema was not taken over, so n stays text although that schema calls it a
  // number.
  EXPECT_EQ(coerceRawBody(table, "POST", "/a/{0}", R"({"n":"3"})"), R"({"n":"3"})");
  // One typed field is enough to turn the whole form into a JSON body, with s carried along as
  // text. When no field is typed, or there are none, the result is empty.
  EXPECT_EQ(coerceFormBody(table, "PATCH", "/a/{0}", {{"n", "4"}, {"s", "x"}}), R"({"n":4,"s":"x"})");
  EXPECT_EQ(coerceFormBody(table, "PATCH", "/a/{0}", {{"s", "x"}}), "");
  EXPECT_EQ(coerceFormBody(table, "PATCH", "/a/{0}", {}), "");
}

TEST(OpenAPITable, LaterDocumentsWinAndBadOnesAreSkipped) {
  const std::string first = docWith("              properties: {n: {type: integer}, m: {type: integer}}\n");
  const std::string second = docWith("              properties: {n: {type: boolean}}\n");
  const std::string other =
      "paths:\n  /u:\n    post:\n      requestBody:\n        content:\n          application/json:\n"
      "            schema: {properties: {v: {type: number}}}\n";
  // b, c and d are malformed in different ways: paths as a list, properties and allOf as plain
  // numbers, and YAML that does not parse. They stand between good documents to show that the ones
  // after them are still read.
  const oaSource docs[] = {
      {"a", first},
      {"b", "paths: [1, 2]\n"},
      {"c", "paths: {/t: {post: {requestBody: {content: {application/json: {schema: {properties: 5}}}}}}}\n"
            "components: {schemas: {X: {allOf: 3}}}\n"},
      {"d", "{unclosed: [\n"},
      {"e", second},
      {"f", other},
  };
  const oaTable table = buildTable(docs);
  // The later document replaces the whole operation instead of merging with it: n follows the
  // boolean and turns "1" into true, while m, known only to the first document, stays "2".
  EXPECT_EQ(coerceRawBody(table, "POST", "/t", R"({"n":"1","m":"2"})"), R"({"m":"2","n":true})");
  EXPECT_EQ(coerceRawBody(table, "POST", "/u", R"({"v":"2"})"), R"({"v":2})");
  // Decoded singly, such a document gives an error that says what was wrong, whereas buildTable()
  // carries on with the rest.
  EXPECT_THAT(decodeDoc("paths: [1, 2]\n"), HasMessage(::testing::HasSubstr("paths")));
  EXPECT_THAT(decodeDoc("{unclosed: [\n"), HasMessage(::testing::HasSubstr("YAML")));
}

TEST(OpenAPIKey, Table) {
  struct Row {
    const char* method;
    const char* path;
    const char* key;
  };
  // The method is trimmed and upper-cased, the path trimmed, and each {name} shortened to {}, so
  // that named parameters and numbered slots meet in one key. Two in a row are shortened
  // separately, and a brace that is never closed is kept as it is.
  const Row rows[] = {
      {"put", "/pages/{uuid}", "PUT /pages/{}"},
      {" Get ", " /a/{x}/b/{0}/c ", "GET /a/{}/b/{}/c"},
      {"POST", "/a/{}/{", "POST /a/{}/{"},
      {"delete", "/x/{a}{b}", "DELETE /x/{}{}"},
  };
  for (const auto& r : rows) EXPECT_EQ(oaKey(r.method, r.path), r.key) << r.method << r.path;
}

}  // namespace
}  // namespace tevako::kernel::tool::api
