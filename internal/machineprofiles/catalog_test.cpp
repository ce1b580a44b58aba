/*
 * Checks the catalog from both ends: the embedded manifests against a full table of expected
 * profiles, and small handmade manifests against the rules for flattening, failing and sorting.
 * The handmade ones go through Flatten directly or through LoadBuiltinsFrom with an in-memory file
 * set, so they do not depend on the embedded data. The table test does, and has to be edited
 * together with the manifests.
 */
#include "internal/machineprofiles/catalog.h"

#include <gtest/gtest.h>

namespace quorvel::machineprofiles {
namespace {

// Compares by position, so it checks the sorted order as well as the values. Adding, removing or
// renaming a built-in profile means changing the table at the matching place.
TEST(Catalog, BuiltinsMatchTheCatalogTable) {
  auto builtins = LoadBuiltins();
  ASSERT_TRUE(builtins.ok()) << builtins.error().message();
  struct Row {
    const char* id;
    const char* brand;
    const char* model;
    const char* variant;
    const char* displayName;
    // Compared with plain equality below, which is exact here because the expected sizes are whole
    // numbers.
    double width, height, grid;
    const char* family;
    const char* dialect;
    std::int64_t maxS;
    double feed;
    const char* startMode;
    const char* confidence;
  };
  // Rows stand in SortProfiles order: brand, model, then display name. "xTool S1" precedes "xTool
  // S1 10W" because a prefix sorts first. Some display names are not the brand, model and variant
  // joined: "OMTech Maker MF1624-60" has variant "60W", so its manifest has to spell the name out.
  const Row rows[] = {
      {"atomstack-a20-pro-v2", "Atomstack", "A20 Pro", "V2", "Atomstack A20 Pro V2", 400, 365, 5, "gcode", "grbl", 1000, 20000, "current_position", "medium"},
      {"creality-falcon2-pro-22w", "Creality Falcon", "Falcon2 Pro", "22W", "Creality Falcon2 Pro 22W", 400, 400, 5, "gcode", "grbl", 1000, 25000, "current_position", "medium"},
      {"creality-falcon2-pro-40w", "Creality Falcon", "Falcon2 Pro", "40W", "Creality Falcon2 Pro 40W", 400, 400, 5, "gcode", "grbl", 1000, 25000, "current_position", "medium"},
      {"creality-falcon2-pro-60w", "Creality Falcon", "Falcon2 Pro", "60W", "Creality Falcon2 Pro 60W", 400, 400, 5, "gcode", "grbl", 1000, 25000, "current_position", "medium"},
      {"longer-ray5-20w", "Longer", "RAY5", "20W", "Longer RAY5 20W", 400, 365, 5, "gcode", "grbl", 1000, 20000, "current_position", "medium"},
      {"longer-ray5-40w", "Longer", "RAY5", "40W", "Longer RAY5 40W", 385, 385, 5, "gcode", "grbl", 1000, 20000, "current_position", "medium"},
      {"omtech-maker-mf1624-60", "OMTech", "Maker MF1624", "60W", "OMTech Maker MF1624-60", 406, 610, 10, "ruida", "ruida", 100, 30000, "absolute", "high"},
      {"omtech-maker-mf2028-100", "OMTech", "Maker MF2028", "100W", "OMTech Maker MF2028-100", 500, 700, 10, "ruida", "ruida", 100, 30000, "absolute", "high"},
      {"omtech-zf2440-80", "OMTech", "ZF2440", "80W", "OMTech ZF2440-80", 600, 1000, 10, "ruida", "ruida", 100, 30000, "absolute", "high"},
      {"ortur-laser-master-3", "Ortur", "Laser Master 3", "20W / 40W", "Ortur Laser Master 3", 400, 380, 5, "gcode", "grbl", 1000, 20000, "current_position", "medium"},
      {"xtool-d1-pro-40w", "xTool", "D1 Pro", "40W", "xTool D1 Pro 40W", 430, 348, 5, "gcode", "generic", 1000, 20000, "current_position", "medium"},
      {"xtool-p2", "xTool", "P2", "55W CO2", "xTool P2", 600, 305, 10, "gcode", "generic", 1000, 24000, "current_position", "medium"},
      {"xtool-s1", "xTool", "S1", "40W", "xTool S1", 498, 319, 5, "gcode", "generic", 1000, 24000, "current_position", "medium"},
      {"xtool-s1-10w", "xTool", "S1", "10W", "xTool S1 10W", 498, 319, 5, "gcode", "generic", 1000, 24000, "current_position", "medium"},
      {"xtool-s1-20w", "xTool", "S1", "20W", "xTool S1 20W", 498, 330, 5, "gcode", "generic", 1000, 24000, "current_position", "medium"},
  };
  // Has to stop the test on a mismatch, since the loop indexes builtins by row number and could
  // run past its end.
  ASSERT_EQ(builtins->size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const MachineProfile& p = (*builtins)[i];
    // Adds the row's id to a failure message; without it the loop would not show which profile is
    // wrong.
    SCOPED_TRACE(r.id);
    EXPECT_EQ(p.id, r.id);
    EXPECT_EQ(p.source, "builtin");
    EXPECT_EQ(p.brand, r.brand);
    EXPECT_EQ(p.model, r.model);
    EXPECT_EQ(p.variant, r.variant);
    EXPECT_EQ(p.displayName, r.displayName);
    EXPECT_EQ(p.workArea.widthMM, r.width);
    EXPECT_EQ(p.workArea.heightMM, r.height);
    EXPECT_EQ(p.workArea.gridSquareMM, r.grid);
    EXPECT_EQ(p.controller.family, r.family);
    EXPECT_EQ(p.controller.dialect, r.dialect);
    // Minimum power, arc fitting and the verification date are the same for all rows, so they are
    // checked as constants and have no column.
    EXPECT_EQ(p.controller.powerScale.minS, 0);
    EXPECT_EQ(p.controller.powerScale.maxS, r.maxS);
    EXPECT_EQ(p.controller.maxFeedRateMMMin, r.feed);
    EXPECT_EQ(p.controller.startMode, r.startMode);
    EXPECT_FALSE(p.controller.arcFittingEnabled);
    EXPECT_EQ(p.verification.confidence, r.confidence);
    EXPECT_EQ(p.verification.verifiedAt, "2026-03-16");
    EXPECT_FALSE(p.verification.notes.empty());
  }
  // Index 12, counted from 0, is the "xtool-s1" row. A new profile that sorts before it shifts the
  // index.
  const MachineProfile& s1 = (*builtins)[12];
  // Guards the read of notes[2] below.
  ASSERT_EQ(s1.verification.notes.size(), 3u);
  EXPECT_EQ(s1.verification.notes[2], "Work area 498 x 319 mm.");
}

// The first variant inherits what it can from the manifest; the second overrides both controller
// and verification. Between them they cover both sides of each optional field.
TEST(Catalog, FlattenDefaultsAndMergesVariants) {
  // The blanks in " Acme ", " acme-k1-r " and the variant's date "  " are deliberate: they
  // exercise the trimming.
  auto manifest = FromJson<CatalogManifest>(Json::parse(R"({
    "brand": " Acme ", "model": "K1",
    "controller": {"family": "gcode", "dialect": "grbl", "powerScale": {"maxS": 1000}},
    "verification": {"confidence": "medium", "verifiedAt": "2026-01-01", "notes": ["base"],
                     "sources": [{"label": "A", "url": "u"}]},
    "variants": [
      {"id": "acme-k1", "workArea": {"widthMM": 10, "heightMM": 10, "gridSquareMM": 1}},
      {"id": " acme-k1-r ", "variant": "R", "workArea": {"widthMM": 10, "heightMM": 10, "gridSquareMM": 1},
       "controller": {"family": "ruida", "dialect": "ruida"},
       "verification": {"confidence": "high", "verifiedAt": "  ", "notes": ["own"],
                        "sources": [{"label": "B", "url": "v"}]}}
    ]})"));
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  auto profiles = Flatten(*manifest);
  ASSERT_TRUE(profiles.ok()) << profiles.error().message();
  ASSERT_EQ(profiles->size(), 2u);
  const MachineProfile& plain = (*profiles)[0];
  // Neither displayName nor variant is given, so the name is built from brand and model, without a
  // trailing space.
  EXPECT_EQ(plain.displayName, "Acme K1");
  EXPECT_EQ(plain.brand, "Acme");
  EXPECT_EQ(plain.controller.dialect, "grbl");
  const MachineProfile& r = (*profiles)[1];
  EXPECT_EQ(r.id, "acme-k1-r");
  EXPECT_EQ(r.displayName, "Acme K1 R");
  EXPECT_EQ(r.controller.family, "ruida");
  EXPECT_EQ(r.controller.powerScale.maxS, 0);  // the whole controller was replaced
  EXPECT_EQ(r.verification.confidence, "high");
  // The variant's blank date does not replace the manifest's, although its confidence does.
  EXPECT_EQ(r.verification.verifiedAt, "2026-01-01");
  EXPECT_EQ(r.verification.notes, (std::vector<std::string>{"base", "own"}));
  // The manifest's source "A" comes first, which puts the variant's "B" at index 1.
  ASSERT_EQ(r.verification.sources.size(), 2u);
  EXPECT_EQ(r.verification.sources[1].label, "B");
}

TEST(Catalog, LoadFailures) {
  // A small manifest that loads: it has no verification and no display name, so neither is
  // required. Used twice below, it yields the same id "a-b" twice.
  const std::string good =
      R"({"brand":"A","model":"B","controller":{"family":"gcode","dialect":"grbl"},
          "variants":[{"id":"a-b","workArea":{"widthMM":1,"heightMM":1,"gridSquareMM":1}}]})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    // Just the start is compared, since the rest of a parse error is the JSON parser's own
    // wording.
    const char* error;  // prefix
  };
  // The cases fail at successive stages: parsing, the brand check, the variant count, Validate and
  // the id check. "no brand" also has an empty variant list, which shows that the brand is checked
  // first. The duplicate message names the id and no file.
  const Case cases[] = {
      {"bad json", {{"a.json", "{"}}, "parse machine profile catalog a.json: "},
      {"no brand", {{"a.json", R"({"model":"B","variants":[]})"}},
       "flatten machine profile catalog a.json: catalog manifest brand and model are required"},
      {"no variants", {{"a.json", R"({"brand":"A","model":"B"})"}},
       "flatten machine profile catalog a.json: catalog manifest A B has no variants"},
      {"invalid variant",
       {{"a.json", R"({"brand":"A","model":"B","controller":{"family":"gcode","dialect":"grbl"},
          "variants":[{"id":"x","workArea":{"widthMM":0,"heightMM":1,"gridSquareMM":1}}]})"}},
       "flatten machine profile catalog a.json: profile work area must be positive"},
      {"duplicate", {{"a.json", good}, {"b.json", good}}, "duplicate built-in profile id a-b"},
  };
  for (const Case& c : cases) {
    std::vector<platform::EmbeddedFile> files;
    for (const auto& [path, data] : c.files) files.push_back({path, data});
    auto loaded = LoadBuiltinsFrom(platform::EmbeddedFileSet(files.data(), files.size()));
    ASSERT_FALSE(loaded.ok()) << c.name;
    // rfind with position 0 can match at the very start alone, which makes it a prefix test.
    EXPECT_EQ(loaded.error().message().rfind(c.error, 0), 0u)
        << c.name << ": " << loaded.error().message();
  }

  // Other files and folders are skipped.
  const std::string notJson = "not json";
  // "sub.json" passes the suffix test but is a folder, so it is skipped without a look inside. Had
  // either "not json" text been parsed, the load would fail.
  std::vector<platform::EmbeddedFile> files = {
      {"a.json", good}, {"readme.txt", notJson}, {"sub.json/x.json", notJson}};
  auto loaded = LoadBuiltinsFrom(platform::EmbeddedFileSet(files.data(), files.size()));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->size(), 1u);
}

// 'M' (0x4D) is below 'r' (0x72), so "OMTech" precedes "Ortur", and capitals precede the small
// 'x'. The two "OMTech" entries fall back to the model, where empty sorts before "A".
TEST(Catalog, SortIsByteWise) {
  std::vector<MachineProfile> list(4);
  list[0].brand = "xTool";
  list[1].brand = "Ortur";
  list[2].brand = "OMTech";
  list[3].brand = "OMTech";
  list[3].model = "A";
  SortProfiles(list);
  EXPECT_EQ(list[0].brand, "OMTech");
  EXPECT_EQ(list[0].model, "");
  EXPECT_EQ(list[1].model, "A");
  EXPECT_EQ(list[2].brand, "Ortur");
  EXPECT_EQ(list[3].brand, "xTool");
}

}  // namespace
}  // namespace quorvel::machineprofiles
