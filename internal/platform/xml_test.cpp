#include "internal/platform/xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quorvel::platform {
namespace {

// Renders the token stream compactly: <name a=v> for starts, </name>, "text" for non-blank text.
Result<std::string> Render(std::string_view doc, XmlOptions options = {}) {
  XmlTokenizer t(doc, options);
  std::string out;
  XmlToken tok;
  for (;;) {
    auto got = t.Next(tok);
    if (!got.ok()) return got.error();
    if (!*got) break;
    switch (tok.kind) {
      case XmlTokenKind::kStartElement:
        out += "<" + (tok.prefix.empty() ? "" : tok.prefix + ":") + tok.local;
        for (const auto& a : tok.attributes) {
          out += " " + (a.prefix.empty() ? "" : a.prefix + ":") + a.local + "=" + a.value;
        }
        out += ">";
        break;
      case XmlTokenKind::kEndElement:
        out += "</" + tok.local + ">";
        break;
      case XmlTokenKind::kText:
        if (tok.text.find_first_not_of(" \t\r\n") != std::string::npos) out += "\"" + tok.text + "\"";
        break;
    }
  }
  return out;
}

TEST(XmlTokenizer, ReadsWellFormedDocuments) {
  struct Case {
    const char* name;
    const char* doc;
    const char* want;
  };
  const Case cases[] = {
      {"empty element tag gives start and end", "<svg/>", "<svg></svg>"},
      {"attributes in order, both quotes", "<a x='1' y=\"2\"/>", "<a x=1 y=2></a>"},
      {"prefixes split", "<svg:rect xlink:href=\"#a\"/>", "<svg:rect xlink:href=#a></rect>"},
      {"entities decoded", "<a t=\"&lt;&amp;&gt;&quot;&apos;\">&#65;&#x42;&#x20AC;</a>",
       "<a t=<&>\"'>\"AB\xE2\x82\xAC\"</a>"},
      {"value kept untrimmed", "<a v=\"  x \"/>", "<a v=  x ></a>"},
      {"comments, PIs, doctype skipped",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE svg [ <!ENTITY e \"x>\"> ]>"
       "<!-- c --><a><?pi x?><!-- > --></a>",
       "<a></a>"},
      {"CDATA is text", "<s><![CDATA[a<b&c]]></s>", "<s>\"a<b&c\"</s>"},
      {"byte order mark", "\xEF\xBB\xBF<a/>", "<a></a>"},
      {"space around = and before >", "<a  x = '1' ></a >", "<a x=1></a>"},
      {"two top-level elements", "<a/><b/>", "<a></a><b></b>"},
      {"utf8 spelled lower", "<?xml version='1.0' encoding='utf8'?><a/>", "<a></a>"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.doc);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(XmlTokenizer, RefusesMalformedInputWithPosition) {
  struct Case {
    const char* name;
    const char* doc;
    const char* message_part;
  };
  const Case cases[] = {
      {"mismatched", "<a>\n <b></a>", "line 2, column 5: element <b> closed by </a>"},
      {"unclosed", "<a><b></b>", "element <a> not closed"},
      {"stray end", "</a>", "unexpected end tag </a>"},
      {"unknown entity", "<a>&nbsp;</a>", "unknown entity &nbsp;"},
      {"bad char ref", "<a>&#0;</a>", "invalid character reference"},
      {"unterminated entity", "<a>& b</a>", "unterminated entity"},
      {"unquoted value", "<a x=1/>", "not quoted"},
      {"attribute without value", "<a x/>", "has no value"},
      {"foreign encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>", "unsupported encoding"},
      {"unterminated comment", "<a><!-- x</a>", "unterminated comment"},
      {"lt in attribute", "<a x='<'/>", "'<' in value"},
      {"attributes run together", "<a x='1'y='2'/>", "expected white space"},
      {"prefixed close differs", "<s:a></a>", "closed by </a>"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.doc);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().message(), testing::HasSubstr(c.message_part)) << c.name;
  }
}

TEST(XmlTokenizer, BoundsNestingDepth) {
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += "<g>";
  for (int i = 0; i < 20; ++i) deep += "</g>";
  EXPECT_TRUE(Render(deep, {.max_depth = 20}).ok());
  auto got = Render(deep, {.max_depth = 19});
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), testing::HasSubstr("nested deeper than 19"));
}

TEST(XmlTokenizer, ErrorRepeatsAfterFailure) {
  XmlTokenizer t("<a></b>");
  XmlToken tok;
  ASSERT_TRUE(t.Next(tok).ok());
  auto first = t.Next(tok);
  ASSERT_FALSE(first.ok());
  auto again = t.Next(tok);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(first.error().message(), again.error().message());
}

}  // namespace
}  // namespace quorvel::platform
