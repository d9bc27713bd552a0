// A file-backed key/value store in the shape of the Windows registry.
//
// Three roots: CurrentUser and LocalMachine are stored; ClassesRoot is the
// merged view of CurrentUser\Software\Classes over LocalMachine\Software\Classes
// (reads look at the user copy first, writes go to the user copy, deletes
// remove the user copy when there is one, else the machine copy).
//
// Key paths are backslash-separated; key and value names compare without
// regard to letter case and keep the case they were created with. The
// unnamed (default) value is the empty name. Values are REG_SZ (text) or
// REG_DWORD (32-bit unsigned).
//
// The store is one JSON file: $QUOREL_REGISTRY_FILE when set, else
// registry.json in the configuration folder. Every change is one
// read-change-write under an exclusive flock on "<file>.lock", written to a
// temporary sibling and renamed over the file; reads take a shared lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"

namespace quorel::platform {

enum class RegRoot { CurrentUser, LocalMachine, ClassesRoot };

// A value's data: REG_SZ text or REG_DWORD number.
using RegData = std::variant<std::string, uint32_t>;

// Where the store lives (computed on each call).
std::filesystem::path registry_file_path();

// Error texts, as the system reports them.
inline constexpr const char* kRegNotFound = "The system cannot find the file specified.";
inline constexpr const char* kRegCorrupt = "The configuration registry database is corrupt.";
inline constexpr const char* kRegBadType = "Data of this type is not supported.";
inline constexpr const char* kRegBadParam = "The parameter is incorrect.";

// Whether the key exists (false on any error).
bool reg_key_exists(RegRoot root, std::string_view path);
// Creates the key with every missing parent; an existing key is kept.
Status reg_create_key(RegRoot root, std::string_view path);

Result<RegData> reg_query_value(RegRoot root, std::string_view path, std::string_view name);
// The value as text; a DWORD value gives kRegBadType.
Result<std::string> reg_query_string(RegRoot root, std::string_view path, std::string_view name);
// The value as number; a text value gives kRegBadType.
Result<uint32_t> reg_query_dword(RegRoot root, std::string_view path, std::string_view name);

// Sets a value of an existing key (kRegNotFound when the key is missing).
// Texts must be valid UTF-8.
Status reg_set_string(RegRoot root, std::string_view path, std::string_view name,
                      std::string_view value);
Status reg_set_dword(RegRoot root, std::string_view path, std::string_view name, uint32_t value);

Status reg_delete_value(RegRoot root, std::string_view path, std::string_view name);
// Deletes the key with all its subkeys.
Status reg_delete_tree(RegRoot root, std::string_view path);

// Names of the key's direct subkeys, as created.
Result<std::vector<std::string>> reg_list_subkeys(RegRoot root, std::string_view path);
// Names of the key's values, as created.
Result<std::vector<std::string>> reg_list_values(RegRoot root, std::string_view path);

}  // namespace quorel::platform
