// The built-in catalog: JSON manifests of machine models compiled into the executable, each
// variant becoming one built-in profile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/machineprofiles/profile.h"
#include "internal/platform/embed.h"
#include "internal/platform/error.h"

namespace quorvel::machineprofiles {

// Verification shared by a manifest's variants, or a variant's addition to it.
struct ManifestVerification {
  VerificationConfidence confidence;
  std::string verifiedAt;
  std::vector<VerificationSource> sources;
  std::vector<std::string> notes;
};

struct CatalogManifestVariant {
  std::string id;
  std::string displayName;
  std::string variant;
  WorkArea workArea;
  std::optional<ControllerConfig> controller;  // replaces the manifest's whole controller
  std::optional<ManifestVerification> verification;  // merged into the manifest's
};

struct CatalogManifest {
  std::string brand;
  std::string model;
  ControllerConfig controller;
  ManifestVerification verification;
  std::vector<CatalogManifestVariant> variants;
};

platform::Status DecodeJson(const Json& json, ManifestVerification& out, std::string_view path);
platform::Status DecodeJson(const Json& json, CatalogManifestVariant& out, std::string_view path);
platform::Status DecodeJson(const Json& json, CatalogManifest& out, std::string_view path);

// One profile per variant, in file order; the first failed check ends it.
platform::Result<std::vector<MachineProfile>> Flatten(const CatalogManifest& manifest);

// The variant's confidence and date replace the base's when given; its sources and notes are
// appended after the base's.
Verification MergeVerification(const Verification& base, const ManifestVerification& extra);

// By brand, then model, then display name, each compared byte by byte.
void SortProfiles(std::vector<MachineProfile>& profiles);

// Every built-in profile of the embedded catalog, sorted, or the first failure.
platform::Result<std::vector<MachineProfile>> LoadBuiltins();

// As LoadBuiltins, from any file set holding a "catalog" folder (for tests).
platform::Result<std::vector<MachineProfile>> LoadBuiltinsFrom(
    const platform::EmbeddedFileSet& files);

}  // namespace quorvel::machineprofiles
