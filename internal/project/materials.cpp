#include "internal/project/materials.h"

#include <fmt/format.h>

#include "internal/platform/files.h"
#include "internal/platform/stored_files.h"

namespace quorvel::project {

namespace {

constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

platform::ZonedTime LocalNow() { return platform::InLocalZone(platform::Now()); }

Result<MaterialTime> FileTime(std::string_view field, const Json& value) {
  if (value.is_null()) return MaterialTime{};
  if (!value.is_string()) return platform::JsonTypeError(value, "a time text", field);
  const std::string text = value.get<std::string>();
  if (text == kZeroTimeText) return MaterialTime{};
  auto t = platform::ParseRfc3339(text);
  if (!t) return t.error().Wrap(std::string(field));
  return MaterialTime(*t);
}

std::string Join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

Result<MaterialSettings> SettingsFromJson(const Json& j, std::string_view path) {
  MaterialSettings s;
  platform::JsonObjectReader r(j, std::string(path));
  r.Optional("rapidFeedRate", s.rapidFeedRate)
      .Optional("cutFeedRate", s.cutFeedRate)
      .Optional("laserPower", s.laserPower)
      .Optional("passes", s.passes)
      .Optional("pulseFrequency", s.pulseFrequency)
      .Optional("airAssist", s.airAssist)
      .Optional("zOffset", s.zOffset)
      .Optional("lineSpacing", s.lineSpacing)
      .Optional("minLaserPower", s.minLaserPower)
      .Optional("maxLaserPower", s.maxLaserPower)
      .Optional("useDynamicPower", s.useDynamicPower);
  if (!r.status()) return r.status().error();
  return s;
}

template <typename T, typename F>
Status ReadMap(const Json& j, std::string_view path, std::map<std::string, T>& out, F&& read) {
  if (j.is_null()) return Status::Ok();
  if (!j.is_object()) return platform::JsonTypeError(j, "an object", path);
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto item = read(it.value(), Join(path, it.key()));
    if (!item) return item.error();
    out[it.key()] = std::move(item).value();
  }
  return Status::Ok();
}

// Folder made on the way, as every load and save does.
Result<std::string> MadeFolder(const std::function<std::string()>& folder) {
  const std::string dir = folder();
  if (Status s = platform::MakeDirs(dir, 0755); !s) {
    return s.error().Wrap("failed to create materials directory");
  }
  return dir;
}

}  // namespace

std::string MaterialTimeToText(const MaterialTime& t, MaterialTimeText form) {
  if (!t) return form == MaterialTimeText::kFile ? std::string(kZeroTimeText) : std::string();
  return platform::FormatRfc3339(
      *t, form == MaterialTimeText::kFile ? platform::SubSeconds::kTrimmed : platform::SubSeconds::kNone);
}

Json MaterialSettingsToJson(const MaterialSettings& s) {
  Json j = Json::object();
  j["rapidFeedRate"] = s.rapidFeedRate;
  j["cutFeedRate"] = s.cutFeedRate;
  j["laserPower"] = s.laserPower;
  j["passes"] = s.passes;
  j["pulseFrequency"] = s.pulseFrequency;
  j["airAssist"] = s.airAssist;
  j["zOffset"] = s.zOffset;
  j["lineSpacing"] = s.lineSpacing;
  j["minLaserPower"] = s.minLaserPower;
  j["maxLaserPower"] = s.maxLaserPower;
  j["useDynamicPower"] = s.useDynamicPower;
  return j;
}

Json MaterialToJson(const Material& m, MaterialTimeText form) {
  Json j = Json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["category"] = m.category;
  j["description"] = m.description;
  j["color"] = m.color;
  j["icon"] = m.icon;
  j["isCustom"] = m.isCustom;
  j["createdAt"] = MaterialTimeToText(m.createdAt, form);
  j["updatedAt"] = MaterialTimeToText(m.updatedAt, form);
  if (!m.settings) {
    j["settings"] = nullptr;
  } else {
    Json table = Json::object();
    for (const auto& [thickness, ops] : *m.settings) {
      Json per_op = Json::object();
      for (const auto& [op, s] : ops) per_op[op] = MaterialSettingsToJson(s);
      table[thickness] = std::move(per_op);
    }
    j["settings"] = std::move(table);
  }
  return j;
}

Json MaterialDatabaseToJson(const MaterialDatabase& db, MaterialTimeText form) {
  Json materials = Json::object();
  for (const auto& [key, m] : db.materials) materials[key] = MaterialToJson(m, form);
  Json categories = Json::object();
  for (const auto& [key, c] : db.categories) {
    categories[key] = Json{{"id", c.id}, {"name", c.name}, {"description", c.description}, {"icon", c.icon},
                           {"color", c.color}};
  }
  Json operations = Json::object();
  for (const auto& [key, o] : db.operations) {
    operations[key] = Json{{"id", o.id}, {"name", o.name}, {"description", o.description}, {"icon", o.icon}};
  }
  Json j = Json::object();
  j["materials"] = std::move(materials);
  j["categories"] = std::move(categories);
  j["operations"] = std::move(operations);
  j["lastUpdated"] = MaterialTimeToText(db.lastUpdated, form);
  return j;
}

Result<Material> MaterialFromJson(const Json& j, const MaterialTimeReader& read_time, std::string_view path) {
  Material m;
  platform::JsonObjectReader r(j, std::string(path));
  r.Optional("id", m.id)
      .Optional("name", m.name)
      .Optional("category", m.category)
      .Optional("description", m.description)
      .Optional("color", m.color)
      .Optional("icon", m.icon)
      .Optional("isCustom", m.isCustom);
  if (!r.status()) return r.status().error();
  for (auto [key, out] : {std::pair{"createdAt", &m.createdAt}, std::pair{"updatedAt", &m.updatedAt}}) {
    const Json* value = r.Find(key);
    auto t = read_time(key, value ? *value : Json(""));
    if (!t) return t.error();
    *out = *t;
  }
  if (const Json* settings = r.Find("settings"); settings && !settings->is_null()) {
    MaterialSettingsTable table;
    Status s = ReadMap(*settings, r.PathOf("settings"), table, [](const Json& ops, const std::string& p) {
      std::map<std::string, MaterialSettings> per_op;
      Status inner = ReadMap(ops, p, per_op, SettingsFromJson);
      return inner ? Result<std::map<std::string, MaterialSettings>>(std::move(per_op))
                   : Result<std::map<std::string, MaterialSettings>>(inner.error());
    });
    if (!s) return s.error();
    m.settings = std::move(table);
  }
  return m;
}

Result<MaterialDatabase> MaterialDatabaseFromJson(const Json& file) {
  // Whole-number settings that a hand edit left fractional load as saving writes them.
  Json j = file;
  platform::WholeNumbersAsStored(
      j, {"materials.*.settings.*.*.rapidFeedRate", "materials.*.settings.*.*.cutFeedRate",
          "materials.*.settings.*.*.laserPower", "materials.*.settings.*.*.passes",
          "materials.*.settings.*.*.pulseFrequency", "materials.*.settings.*.*.lineSpacing",
          "materials.*.settings.*.*.minLaserPower", "materials.*.settings.*.*.maxLaserPower"});
  if (!j.is_object()) return platform::JsonTypeError(j, "an object", "materials database");
  MaterialDatabase db;
  const auto file_time = [](std::string_view field, const Json& v) {
    return v.is_string() && v.get<std::string>().empty() ? Result<MaterialTime>(MaterialTime{}) : FileTime(field, v);
  };
  if (auto it = j.find("materials"); it != j.end()) {
    Status s = ReadMap(*it, "materials", db.materials, [&](const Json& m, const std::string& p) {
      return MaterialFromJson(m, file_time, p);
    });
    if (!s) return s.error();
  }
  if (auto it = j.find("categories"); it != j.end()) {
    Status s = ReadMap(*it, "categories", db.categories, [](const Json& c, const std::string& p) {
      MaterialCategory out;
      platform::JsonObjectReader r(c, p);
      r.Optional("id", out.id).Optional("name", out.name).Optional("description", out.description)
          .Optional("icon", out.icon).Optional("color", out.color);
      return r.status() ? Result<MaterialCategory>(out) : Result<MaterialCategory>(r.status().error());
    });
    if (!s) return s.error();
  }
  if (auto it = j.find("operations"); it != j.end()) {
    Status s = ReadMap(*it, "operations", db.operations, [](const Json& o, const std::string& p) {
      MaterialOperation out;
      platform::JsonObjectReader r(o, p);
      r.Optional("id", out.id).Optional("name", out.name).Optional("description", out.description)
          .Optional("icon", out.icon);
      return r.status() ? Result<MaterialOperation>(out) : Result<MaterialOperation>(r.status().error());
    });
    if (!s) return s.error();
  }
  if (auto it = j.find("lastUpdated"); it != j.end()) {
    auto t = file_time("lastUpdated", *it);
    if (!t) return t.error();
    db.lastUpdated = *t;
  }
  return db;
}

MaterialDatabase BuiltInMaterials(const platform::ZonedTime& now) {
  MaterialDatabase db;
  const MaterialCategory categories[] = {
      {"wood", "Wood", "Natural wood materials", "🪵", "#8B4513"},
      {"acrylic", "Acrylic", "Plastic acrylic sheets", "🔷", "#4169E1"},
      {"leather", "Leather", "Natural and synthetic leather", "🐄", "#A0522D"},
      {"paper", "Paper & Cardboard", "Paper-based materials", "📄", "#F5F5DC"},
      {"fabric", "Fabric", "Textile materials", "🧶", "#FF69B4"},
      {"metal", "Metal", "Metal materials (engraving only)", "⚙️", "#708090"},
      {"other", "Other", "Other materials", "❓", "#696969"},
  };
  for (const auto& c : categories) db.categories[c.id] = c;
  const MaterialOperation operations[] = {
      {"engrave", "Engrave", "Surface engraving", "✏️"},
      {"cut", "Cut", "Cut through material", "✂️"},
      {"score", "Score", "Light scoring/marking", "📏"},
  };
  for (const auto& o : operations) db.operations[o.id] = o;

  struct Row {
    const char* thickness;
    int engrave_feed, engrave_power, engrave_min, engrave_spacing, engrave_passes;
    int cut_feed, cut_power, cut_passes;  // cut_feed 0: no cut record
    bool cut_air;
    int score_feed, score_power;
  };
  struct Entry {
    const char *id, *name, *category, *description, *color, *icon;
    int pulse;
    std::vector<Row> rows;
  };
  const std::vector<Entry> entries = {
      {"birch_plywood", "Birch Plywood", "wood", "High-quality birch plywood for precise cutting", "#DEB887", "🪵", 0,
       {{"3mm", 800, 40, 10, 5, 1, 300, 80, 3, true, 1000, 20}, {"6mm", 600, 50, 15, 5, 1, 200, 90, 5, true, 800, 25}}},
      {"mdf", "MDF", "wood", "Medium-density fiberboard", "#D2B48C", "🪵", 0,
       {{"3mm", 1000, 35, 10, 5, 1, 400, 75, 2, true, 1200, 20}, {"6mm", 800, 45, 15, 5, 1, 250, 85, 4, true, 1000, 25}}},
      {"clear_acrylic", "Clear Acrylic", "acrylic", "Transparent acrylic sheet", "#E6F3FF", "🔷", 0,
       {{"3mm", 1200, 30, 5, 4, 1, 500, 70, 1, true, 1500, 15}, {"6mm", 1000, 40, 10, 4, 1, 300, 85, 2, true, 1200, 20}}},
      {"vegetable_leather", "Vegetable Tanned Leather", "leather", "Natural vegetable tanned leather", "#8B4513", "🐄", 0,
       {{"2mm", 1500, 25, 5, 3, 1, 800, 60, 1, false, 2000, 15},
        {"4mm", 1200, 35, 10, 3, 1, 600, 75, 2, false, 1800, 20}}},
      {"cardstock", "Cardstock", "paper", "Heavy paper/light cardboard", "#F5F5DC", "📄", 0,
       {{"0.3mm", 2500, 15, 3, 2, 1, 1800, 25, 1, false, 3000, 8}}},
      {"cotton_fabric", "Cotton Fabric", "fabric", "Natural cotton fabric for clothing and crafts", "#F5F5DC", "🧶", 0,
       {{"thin", 2000, 20, 5, 2, 1, 1500, 35, 1, false, 2500, 10},
        {"thick", 1800, 30, 8, 2, 1, 1200, 45, 1, false, 2200, 15}}},
      {"denim", "Denim", "fabric", "Heavy cotton denim fabric", "#4682B4", "🧶", 0,
       {{"medium", 1500, 40, 15, 3, 1, 1000, 60, 1, false, 2000, 25}}},
      {"felt", "Felt", "fabric", "Synthetic or wool felt material", "#800080", "🧶", 0,
       {{"3mm", 1800, 25, 8, 3, 1, 1200, 50, 1, false, 2400, 15}, {"6mm", 1500, 35, 12, 3, 1, 800, 65, 2, false, 2000, 20}}},
      {"pine_wood", "Pine Wood", "wood", "Softwood pine, good for cutting and engraving", "#F4A460", "🪵", 0,
       {{"3mm", 900, 35, 8, 4, 1, 350, 75, 2, false, 1100, 18}, {"6mm", 700, 45, 12, 4, 1, 220, 85, 4, false, 900, 22}}},
      {"oak_wood", "Oak Wood", "wood", "Hardwood oak, requires more power", "#8B4513", "🪵", 0,
       {{"3mm", 600, 55, 20, 5, 1, 250, 90, 3, false, 800, 30}, {"6mm", 450, 70, 25, 5, 2, 150, 95, 6, false, 600, 35}}},
      {"coloured_acrylic", "Coloured Acrylic", "acrylic", "Opaque coloured acrylic sheets", "#FF6B6B", "🔷", 0,
       {{"3mm", 1100, 35, 8, 4, 1, 450, 75, 1, false, 1400, 18}, {"6mm", 900, 45, 15, 4, 1, 280, 90, 2, false, 1100, 25}}},
      {"copy_paper", "Copy Paper", "paper", "Standard 80gsm copy paper", "#FFFFFF", "📄", 0,
       {{"0.1mm", 3000, 8, 2, 1, 1, 2500, 15, 1, false, 3500, 5}}},
      {"corrugated_cardboard", "Corrugated Cardboard", "paper", "Thick corrugated cardboard", "#D2B48C", "📄", 0,
       {{"4mm", 1500, 25, 8, 3, 1, 800, 45, 1, false, 2000, 15},
        {"6mm", 1200, 35, 12, 3, 1, 600, 60, 2, false, 1800, 20}}},
      {"synthetic_leather", "Synthetic Leather", "leather", "Artificial leather material", "#654321", "🐄", 0,
       {{"1mm", 1800, 20, 5, 2, 1, 1200, 40, 1, false, 2200, 12},
        {"2mm", 1500, 30, 8, 2, 1, 900, 55, 1, false, 2000, 18}}},
      {"anodised_aluminium", "Anodised Aluminium", "metal", "Anodised aluminium (engraving only)", "#C0C0C0", "⚙️", 1000,
       {{"any", 2000, 80, 50, 3, 1, 0, 0, 0, false, 2500, 60}}},
      {"stainless_steel", "Stainless Steel", "metal", "Stainless steel (engraving only)", "#B0C4DE", "⚙️", 1500,
       {{"any", 1500, 90, 70, 2, 2, 0, 0, 0, false, 2000, 75}}},
      {"foam_core", "Foam Core", "other", "Foam core board for prototyping", "#F0F8FF", "❓", 0,
       {{"5mm", 2000, 15, 3, 4, 1, 1500, 30, 1, false, 2500, 8}}},
  };
  for (const Entry& e : entries) {
    Material m{e.id, e.name, e.category, e.description, e.color, e.icon, false, now, now, MaterialSettingsTable{}};
    for (const Row& row : e.rows) {
      auto& ops = (*m.settings)[row.thickness];
      MaterialSettings engrave;
      engrave.rapidFeedRate = 12000;
      engrave.cutFeedRate = row.engrave_feed;
      engrave.laserPower = row.engrave_power;
      engrave.passes = row.engrave_passes;
      engrave.pulseFrequency = e.pulse;
      engrave.lineSpacing = row.engrave_spacing;
      engrave.minLaserPower = row.engrave_min;
      engrave.maxLaserPower = row.engrave_power;
      engrave.useDynamicPower = true;
      ops["engrave"] = engrave;
      if (row.cut_feed > 0) {
        MaterialSettings cut;
        cut.rapidFeedRate = 12000;
        cut.cutFeedRate = row.cut_feed;
        cut.laserPower = row.cut_power;
        cut.passes = row.cut_passes;
        cut.pulseFrequency = e.pulse;
        cut.airAssist = row.cut_air;
        ops["cut"] = cut;
      }
      MaterialSettings score;
      score.rapidFeedRate = 12000;
      score.cutFeedRate = row.score_feed;
      score.laserPower = row.score_power;
      score.passes = 1;
      score.pulseFrequency = e.pulse;
      ops["score"] = score;
    }
    db.materials[m.id] = std::move(m);
  }
  db.lastUpdated = now;
  return db;
}

std::string MaterialsFolder() {
  if (const auto config = platform::ConfigDir(); config.ok() && !config->empty()) {
    return platform::JoinPath(platform::JoinPath(*config, "Quorvel"), "materials");
  }
  if (const auto home = platform::HomeDir(); home.ok() && !home->empty()) {
    return platform::JoinPath(*home, "Documents/Quorvel/materials");
  }
  return "materials";
}

MaterialStore::MaterialStore(std::function<std::string()> folder) : folder_(std::move(folder)) {}

std::string MaterialStore::FilePath() const { return platform::JoinPath(folder_(), "materials.json"); }

Status MaterialStore::Initialize() {
  std::lock_guard lock(mu_);
  return InitializeLocked();
}

Status MaterialStore::InitializeLocked() {
  auto dir = MadeFolder(folder_);
  if (!dir) return dir.error();
  db_ = MaterialDatabase{};
  unreadable_.reset();
  const std::string path = platform::JoinPath(*dir, "materials.json");
  auto read = platform::ReadStoredFile(path, platform::kMaxStoreFileBytes);
  if (!read) {
    // Exists but cannot be read: reported, and kept from being replaced by the defaults.
    unreadable_ = read.error();
    return read.error().Wrap("failed to read materials database");
  }
  seen_ = read->stamp;
  if (read->text || !read->damage.empty()) {
    auto parsed = read->text ? platform::ParseJson(*read->text) : Result<Json>(Error(read->damage));
    Result<MaterialDatabase> db = parsed ? MaterialDatabaseFromJson(*parsed) : Result<MaterialDatabase>(parsed.error());
    if (db) {
      db_ = std::move(db).value();
    } else {
      // Damaged: kept beside under a name that says so, and the built-in materials take its
      // place. A file that cannot be moved stays, and nothing replaces it.
      auto kept = platform::KeepDamagedFile(path, "The materials database", db.error().message(),
                                            "the built-in materials are used");
      if (!kept) {
        unreadable_ = db.error();
        return db.error().Wrap(path).Wrap("failed to parse materials database");
      }
      seen_.reset();
    }
  }
  if (!db_->materials.empty()) return Status::Ok();
  MaterialDatabase defaults = BuiltInMaterials(LocalNow());
  db_->categories = std::move(defaults.categories);
  db_->operations = std::move(defaults.operations);
  for (auto& [key, m] : defaults.materials) db_->materials[key] = std::move(m);
  db_->lastUpdated = defaults.lastUpdated;
  return SaveLocked();
}

void MaterialStore::EnsureLocked() {
  if (db_) return;
  (void)InitializeLocked();
  if (!db_) db_ = MaterialDatabase{};
}

Status MaterialStore::SaveLocked() {
  auto dir = MadeFolder(folder_);
  if (!dir) return dir.error();
  const std::string path = platform::JoinPath(*dir, "materials.json");
  if (unreadable_) {
    return Error(fmt::format("materials database not saved: {} could not be loaded ({}); fix or remove it and "
                             "reload the database",
                             path, unreadable_->message()));
  }
  // What another program (a second window) wrote since this store read the file is never
  // overwritten: the change is refused and the file read again.
  auto changed = platform::ChangedSince(path, seen_);
  if (!changed) return changed.error().Wrap("materials database not saved");
  if (*changed) {
    (void)InitializeLocked();
    return Error(fmt::format("materials database not saved: {} was changed by another program (another Quorvel "
                             "window?) since it was read; it was read again: make the change again",
                             path));
  }
  db_->lastUpdated = LocalNow();
  const Json j = MaterialDatabaseToJson(*db_, MaterialTimeText::kFile);
  auto text = platform::DumpJson(j, platform::kJsonFileIndent);
  if (!text) return text.error().Wrap("failed to marshal materials database");
  auto written = platform::WriteFileAtomicStamped(path, *text, 0644);
  if (!written) return written.error();
  seen_ = *written;
  return Status::Ok();
}

Status MaterialStore::RefreshLocked() {
  EnsureLocked();
  if (unreadable_) return Status::Ok();  // SaveLocked says why nothing is written
  auto changed = platform::ChangedSince(FilePath(), seen_);
  if (changed && !*changed) return Status::Ok();
  return InitializeLocked();
}

MaterialDatabase MaterialStore::Database() {
  std::lock_guard lock(mu_);
  return db_ ? *db_ : MaterialDatabase{};
}

Result<MaterialDatabase> MaterialStore::DatabaseOrInitialize() {
  std::lock_guard lock(mu_);
  if (db_ && !db_->materials.empty()) return *db_;
  if (Status s = InitializeLocked(); !s) return s.error();
  return *db_;
}

std::vector<Material> MaterialStore::ByCategory(const std::string& category) {
  std::lock_guard lock(mu_);
  EnsureLocked();
  std::vector<Material> out;
  for (const auto& [key, m] : db_->materials) {
    if (m.category == category) out.push_back(m);
  }
  return out;
}

Result<MaterialSettings> MaterialStore::Settings(const std::string& id, const std::string& thickness,
                                                 const std::string& operation) {
  std::lock_guard lock(mu_);
  EnsureLocked();
  const auto m = db_->materials.find(id);
  if (m == db_->materials.end()) return Error(fmt::format("material not found: {}", id));
  const MaterialSettingsTable empty;
  const MaterialSettingsTable& table = m->second.settings ? *m->second.settings : empty;
  const auto t = table.find(thickness);
  if (t == table.end()) return Error(fmt::format("thickness not found: {} for material {}", thickness, id));
  const auto op = t->second.find(operation);
  if (op == t->second.end()) {
    return Error(fmt::format("operation not found: {} for material {} thickness {}", operation, id, thickness));
  }
  return op->second;
}

std::vector<std::string> MaterialStore::Thicknesses(const std::string& id) {
  std::lock_guard lock(mu_);
  EnsureLocked();
  std::vector<std::string> out;
  const auto m = db_->materials.find(id);
  if (m == db_->materials.end() || !m->second.settings) return out;
  for (const auto& [thickness, ops] : *m->second.settings) out.push_back(thickness);
  return out;
}

std::vector<std::string> MaterialStore::Operations(const std::string& id, const std::string& thickness) {
  std::lock_guard lock(mu_);
  EnsureLocked();
  std::vector<std::string> out;
  const auto m = db_->materials.find(id);
  if (m == db_->materials.end() || !m->second.settings) return out;
  const auto t = m->second.settings->find(thickness);
  if (t == m->second.settings->end()) return out;
  for (const auto& [op, s] : t->second) out.push_back(op);
  return out;
}

Status MaterialStore::Create(Material material) {
  std::lock_guard lock(mu_);
  // A change made to the file elsewhere is taken in first, and this one made on top of it.
  if (Status s = RefreshLocked(); !s) return s;
  if (material.name.empty()) return Error("material name is required");
  if (material.id.empty()) {
    material.id = material.name;
    for (char& c : material.id) {
      if (c == ' ') c = '_';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (db_->materials.count(material.id) != 0) {
    return Error(fmt::format("material with ID {} already exists", material.id));
  }
  material.isCustom = true;
  material.createdAt = LocalNow();
  material.updatedAt = LocalNow();
  if (!material.settings) material.settings = MaterialSettingsTable{};
  const std::string id = material.id;
  db_->materials[id] = std::move(material);
  return SaveLocked();
}

Status MaterialStore::Update(const std::string& id, Material material) {
  std::lock_guard lock(mu_);
  // A change made to the file elsewhere is taken in first, and this one made on top of it.
  if (Status s = RefreshLocked(); !s) return s;
  const auto it = db_->materials.find(id);
  if (it == db_->materials.end()) return Error(fmt::format("material not found: {}", id));
  if (!it->second.isCustom) return Error(fmt::format("cannot modify built-in material: {}", id));
  material.id = id;
  material.isCustom = true;
  material.createdAt = it->second.createdAt;
  material.updatedAt = LocalNow();
  it->second = std::move(material);
  return SaveLocked();
}

Status MaterialStore::Delete(const std::string& id) {
  std::lock_guard lock(mu_);
  // A change made to the file elsewhere is taken in first, and this one made on top of it.
  if (Status s = RefreshLocked(); !s) return s;
  const auto it = db_->materials.find(id);
  if (it == db_->materials.end()) return Error(fmt::format("material not found: {}", id));
  if (!it->second.isCustom) return Error(fmt::format("cannot delete built-in material: {}", id));
  db_->materials.erase(it);
  return SaveLocked();
}

MaterialStore& Materials() {
  static MaterialStore store;
  return store;
}

}  // namespace quorvel::project
