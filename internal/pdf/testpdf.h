// Test fixtures: small PDF files written from object text, optionally rewritten by qpdf.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::pdf::testing {

struct Obj {
  std::string dict;                   // "<< ... >>" (or any object text without a stream)
  std::optional<std::string> stream{};  // raw stream data, written as it stands
};

// Objects are numbered from 1 in order; object 1 is the catalog.
inline std::string WritePdf(const std::vector<Obj>& objects) {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n";
    const Obj& o = objects[i];
    if (o.stream) {
      std::string dict = o.dict;
      const size_t end = dict.rfind(">>");
      dict.insert(end, " /Length " + std::to_string(o.stream->size()) + " ");
      out += dict + "\nstream\n" + *o.stream + "\nendstream\n";
    } else {
      out += o.dict + "\n";
    }
    out += "endobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof(line), "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\n";
  out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

struct Page {
  std::string content;
  std::string resources = "<< >>";
  std::string extra = "/MediaBox [0 0 595 842]";  // further entries of the page dictionary
};

// A document of the given pages; `objects` follow as objects 3 + 2·pages onwards, so resources
// can refer to them.
inline std::string MakePdf(const std::vector<Page>& pages, const std::vector<Obj>& objects = {},
                           const std::string& treeExtra = "") {
  std::vector<Obj> all;
  all.push_back({"<< /Type /Catalog /Pages 2 0 R >>"});
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  all.push_back({"<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                 " " + treeExtra + " >>"});
  for (size_t i = 0; i < pages.size(); ++i) {
    const Page& p = pages[i];
    std::string dict = "<< /Type /Page /Parent 2 0 R " + p.extra;
    if (!p.resources.empty()) dict += " /Resources " + p.resources;
    dict += " /Contents " + std::to_string(4 + 2 * i) + " 0 R >>";
    all.push_back({dict});
    all.push_back({"<< >>", p.content});
  }
  for (const Obj& o : objects) all.push_back(o);
  return WritePdf(all);
}

inline std::string OnePage(const std::string& content, const std::string& resources = "<< >>",
                           const std::vector<Obj>& objects = {}) {
  return MakePdf({Page{content, resources}}, objects);
}

// The same document rewritten by qpdf: content compressed, and encrypted when asked. Built
// apart (testing/rewrite.cpp) so that tests including this header need no qpdf header.
std::string Rewrite(const std::string& pdf, const char* userPassword = nullptr,
                    const char* ownerPassword = nullptr);

inline std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A private folder for one test's files.
inline std::string TempDir() {
  std::string base = QUORVEL_TEST_TMP;
  std::system(("mkdir -p '" + base + "'").c_str());
  std::string tmpl = base + "/pdfXXXXXX";
  char* dir = mkdtemp(tmpl.data());
  return dir ? std::string(dir) : base;
}

// 8-bit grey pixels of a PNG held in memory.
inline std::string PngGray(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_GRAY;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

// The pixels of a binary PGM (P5) file with its width and height.
inline std::string PgmPixels(const std::string& pgm, int& width, int& height) {
  std::istringstream in(pgm);
  std::string magic;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  std::string pixels(static_cast<size_t>(width) * height, '\0');
  in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return pixels;
}

}  // namespace quorvel::pdf::testing
