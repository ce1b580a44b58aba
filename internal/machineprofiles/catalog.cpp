/*
 * Turns JSON manifests into sorted built-in profiles. LoadBuiltinsFrom parses each ".json" name at
 * the root of a file set, the member tables fill a CatalogManifest, and Flatten expands it into
 * one validated profile per variant. Ids gather in one set across the whole load, so a clash
 * between two manifests is caught as well as one inside a manifest. Nothing partial is returned:
 * the first failure ends the load, and parse, decode and flatten errors carry the file name.
 */
#include "internal/machineprofiles/catalog.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "internal/machineprofiles/json_members.h"
#include "internal/machineprofiles/text.h"

namespace quorvel::embedded {
const platform::EmbeddedFileSet& machine_catalog();
}

namespace quorvel::machineprofiles {

using platform::MakeError;
using platform::Result;
using platform::Status;

namespace {

using detail::Member;

// An absent or null key leaves its field at the default and is no error here, so required values
// are checked later, in Flatten and Validate.
constexpr std::tuple kManifestVerificationMembers{
    Member{"confidence", &ManifestVerification::confidence},
    Member{"verifiedAt", &ManifestVerification::verifiedAt},
    Member{"sources", &ManifestVerification::sources},
    Member{"notes", &ManifestVerification::notes},
};

// The controller and verification fields are optionals, so a key left out stays unset, which
// Flatten takes as "keep the manifest's".
constexpr std::tuple kVariantMembers{
    Member{"id", &CatalogManifestVariant::id},
    Member{"displayName", &CatalogManifestVariant::displayName},
    Member{"variant", &CatalogManifestVariant::variant},
    Member{"workArea", &CatalogManifestVariant::workArea},
    Member{"controller", &CatalogManifestVariant::controller},
    Member{"verification", &CatalogManifestVariant::verification},
};

constexpr std::tuple kManifestMembers{
    Member{"brand", &CatalogManifest::brand},
    Member{"model", &CatalogManifest::model},
    Member{"controller", &CatalogManifest::controller},
    Member{"verification", &CatalogManifest::verification},
    Member{"variants", &CatalogManifest::variants},
};

}  // namespace

Status DecodeJson(const Json& json, ManifestVerification& out, std::string_view path) {
  return detail::ReadMembers(json, path, out, kManifestVerificationMembers);
}

Status DecodeJson(const Json& json, CatalogManifestVariant& out, std::string_view path) {
  return detail::ReadMembers(json, path, out, kVariantMembers);
}

Status DecodeJson(const Json& json, CatalogManifest& out, std::string_view path) {
  return detail::ReadMembers(json, path, out, kManifestMembers);
}

Verification MergeVerification(const Verification& base, const ManifestVerification& extra) {
  Verification merged = base;
  if (!extra.confidence.empty()) merged.confidence = extra.confidence;
  // A date of blanks counts as not given: "  " over "2026-01-01" keeps "2026-01-01". Confidence
  // above is tested untrimmed.
  if (std::string date = TrimSpace(extra.verifiedAt); !date.empty()) merged.verifiedAt = date;
  // Entries are appended without looking for repeats, so a source listed in both places appears
  // twice.
  merged.sources.insert(merged.sources.end(), extra.sources.begin(), extra.sources.end());
  merged.notes.insert(merged.notes.end(), extra.notes.begin(), extra.notes.end());
  return merged;
}

Result<std::vector<MachineProfile>> Flatten(const CatalogManifest& manifest) {
  // Text of blanks alone counts as missing.
  if (TrimSpace(manifest.brand).empty() || TrimSpace(manifest.model).empty()) {
    return MakeError("catalog manifest brand and model are required");
  }
  if (manifest.variants.empty()) {
    return MakeError("catalog manifest " + manifest.brand + " " + manifest.model +
                     " has no variants");
  }
  std::vector<MachineProfile> profiles;
  profiles.reserve(manifest.variants.size());
  for (const CatalogManifestVariant& v : manifest.variants) {
    MachineProfile p;
    p.id = TrimSpace(v.id);
    p.source = std::string(kSourceBuiltin);
    p.brand = TrimSpace(manifest.brand);
    p.model = TrimSpace(manifest.model);
    p.variant = TrimSpace(v.variant);
    p.displayName = TrimSpace(v.displayName);
    p.workArea = v.workArea;
    p.controller = manifest.controller;
    p.verification.confidence = manifest.verification.confidence;
    p.verification.verifiedAt = TrimSpace(manifest.verification.verifiedAt);
    p.verification.sources = manifest.verification.sources;
    p.verification.notes = manifest.verification.notes;
    // With no variant the joined text ends in a space, "Acme K1 ", and the outer trim makes it
    // "Acme K1". This needs brand, model and variant to be set already.
    if (p.displayName.empty()) {
      p.displayName = TrimSpace(p.brand + " " + p.model + " " + p.variant);
    }
    // No field-by-field merge: a variant giving just family and dialect ends with maxS 0, even if
    // the manifest says 1000.
    if (v.controller) p.controller = *v.controller;
    if (v.verification) p.verification = MergeVerification(p.verification, *v.verification);
    // Runs after the fallback name and the overrides, so it judges the profile as it will be used.
    if (Status s = p.Validate(); !s) return s.error();
    profiles.push_back(std::move(p));
  }
  return profiles;
}

void SortProfiles(std::vector<MachineProfile>& profiles) {
  // std::sort is not stable: profiles equal in all three keys may come out in either order.
  std::sort(profiles.begin(), profiles.end(), [](const MachineProfile& a, const MachineProfile& b) {
    return std::tie(a.brand, a.model, a.displayName) < std::tie(b.brand, b.model, b.displayName);
  });
}

Result<std::vector<MachineProfile>> LoadBuiltinsFrom(const platform::EmbeddedFileSet& files) {
  std::vector<MachineProfile> builtins;
  std::set<std::string> seen;
  for (const std::string& name : files.List("")) {
    constexpr std::string_view kSuffix = ".json";
    // The length test comes first because a shorter name would wrap the subtraction: "a.md" gives
    // 4 - 5, a huge position at which compare throws.
    if (name.size() < kSuffix.size() ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      continue;
    }
    const auto data = files.Read(name);
    if (!data) {
      // A name that lists but does not read is a folder ending in ".json".
      if (!files.List(name).empty()) continue;
      return MakeError("read machine profile catalog " + name + ": file not found");
    }
    auto json = platform::ParseJson(*data);
    if (!json) return json.error().Wrap("parse machine profile catalog " + name);
    CatalogManifest manifest;
    if (Status s = DecodeJson(*json, manifest, ""); !s) {
      return s.error().Wrap("parse machine profile catalog " + name);
    }
    auto profiles = Flatten(manifest);
    if (!profiles) return profiles.error().Wrap("flatten machine profile catalog " + name);
    for (MachineProfile& p : *profiles) {
      // The id is recorded before the move below empties the profile. Flatten has trimmed it, so "
      // a-b " and "a-b" clash.
      if (!seen.insert(p.id).second) return MakeError("duplicate built-in profile id " + p.id);
      builtins.push_back(std::move(p));
    }
  }
  SortProfiles(builtins);
  return builtins;
}

Result<std::vector<MachineProfile>> LoadBuiltins() {
  return LoadBuiltinsFrom(embedded::machine_catalog());
}

}  // namespace quorvel::machineprofiles
