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
      {"foreign encoding", "<?xml version='1.0' encoding='Shift_JIS'?><a/>", "unsupported encoding \"Shift_JIS\""},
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

// Entities of the internal subset expand where they are referred to (as editors write a style
// or a namespace once), nested ones too; external ones are never read.
TEST(XmlTokenizer, ExpandsInternalEntities) {
  constexpr const char* kDtd =
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
      "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
      "  <!ENTITY st0 'fill:none;stroke:#000000;'>\n"
      "  <!ENTITY st0 \"ignored: the first declaration wins\">\n"
      "  <!ENTITY both \"&st0;stroke-width:2&#59;\">\n"
      "  <!ENTITY % param \"not kept\">\n"
      "  <!-- <!ENTITY commented \"no\"> -->\n"
      "  <!ELEMENT svg ANY>\n"
      "  <!ENTITY file SYSTEM \"/etc/passwd\">\n"
      "]>";
  auto got = Render(std::string(kDtd) + "<svg xmlns=\"&ns_svg;\"><path style=\"&both;\"/>&st0;</svg>");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got,
            "<svg xmlns=http://www.w3.org/2000/svg><path style=fill:none;stroke:#000000;stroke-width:2;></path>"
            "\"fill:none;stroke:#000000;\"</svg>");

  const struct {
    const char* name;
    std::string doc;
    const char* message_part;
  } refused[] = {
      {"external entity", std::string(kDtd) + "<svg>&file;</svg>", "entity &file; names an external file, which is not read"},
      {"undeclared", std::string(kDtd) + "<svg>&commented;</svg>", "unknown entity &commented;"},
      {"parameter entity as general", std::string(kDtd) + "<svg>&param;</svg>", "unknown entity &param;"},
      {"self reference", "<!DOCTYPE a [<!ENTITY e \"x&e;\">]><a>&e;</a>", "nested more than 16 levels"},
  };
  for (const auto& c : refused) {
    auto r = Render(c.doc);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_THAT(r.error().message(), testing::HasSubstr(c.message_part)) << c.name;
  }
}

// Entities that grow by ten at each level stop at the bound, long before they fill memory.
TEST(XmlTokenizer, BoundsEntityExpansion) {
  std::string doc = "<!DOCTYPE a [<!ENTITY l0 \"lollollollol\">";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  doc += "]><a v=\"&l9;\"/>";
  auto got = Render(doc, {.max_entity_expansion = 1 << 20});
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), testing::HasSubstr("entity references expand past 1048576 bytes"));
  EXPECT_TRUE(Render("<!DOCTYPE a [<!ENTITY l0 \"lol\">]><a v=\"&l0;&l0;\"/>", {.max_entity_expansion = 6}).ok());
  EXPECT_FALSE(Render("<!DOCTYPE a [<!ENTITY l0 \"lol\">]><a v=\"&l0;&l0;&l0;\"/>", {.max_entity_expansion = 6}).ok());
}

// Documents in the encodings editors write are read as the characters they hold.
TEST(XmlTokenizer, ReadsCommonEncodings) {
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"caf\xE9 \x80\"/>";
  const std::string cp1252 = "<?xml version='1.0' encoding='windows-1252'?><a t=\"caf\xE9 \x80\"/>";
  const auto utf16 = [](bool big, std::u16string_view text) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += big ? hi : lo;
      out += big ? lo : hi;
    }
    return out;
  };
  const struct {
    const char* name;
    std::string doc;
    const char* want;
  } cases[] = {
      {"latin-1", latin1, "<a t=caf\xC3\xA9 \xC2\x80></a>"},
      {"windows-1252", cp1252, "<a t=caf\xC3\xA9 \xE2\x82\xAC></a>"},
      {"utf-16 little endian", utf16(false, u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a t=\"\u00E9\U0001F600\"/>"),
       "<a t=\xC3\xA9\xF0\x9F\x98\x80></a>"},
      {"utf-16 big endian", utf16(true, u"<a t=\"\u20AC\"/>"), "<a t=\xE2\x82\xAC></a>"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.doc);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
    // The same document handed on as UTF-8 reads the same, and says it is UTF-8.
    const std::string utf8 = XmlDocumentAsUtf8(c.doc);
    EXPECT_EQ(utf8.find("ISO-8859-1"), std::string::npos);
    auto again = Render(utf8);
    ASSERT_TRUE(again.ok()) << c.name << ": " << again.error().message();
    EXPECT_EQ(*again, c.want) << c.name;
  }
  EXPECT_EQ(XmlDocumentAsUtf8("<?xml version='1.0' encoding='ISO-8859-1'?><a/>"),
            "<?xml version='1.0' encoding='UTF-8'?><a/>");
  EXPECT_EQ(XmlDocumentAsUtf8("<a>\xC3\xA9</a>"), "<a>\xC3\xA9</a>");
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
