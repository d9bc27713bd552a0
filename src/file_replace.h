// Replacing a file's content so that nothing is ever lost: the old content
// stays whole until the new content is safely on disk.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace quorel {

struct ReplaceOptions {
  // The sibling written first: the target's name with its extension replaced
  // by this one ("json.tmp" gives config.json.tmp; the caller serialises its
  // writers). Empty: a hidden sibling of its own for every write.
  std::string temp_extension;
  // Permission bits of a file that does not exist yet (the umask applies).
  mode_t new_mode = 0666;
  // Writes only when there is no file yet: one that exists, or appears
  // meanwhile, is left as it is (and that counts as success).
  bool only_if_missing = false;
  // Flushed to the disk before the rename (a power cut then keeps one of the
  // two contents too). Files the program can make again go without.
  bool durable = true;
};

// Replaces the content of `target` (symbolic links followed) with `bytes`:
// a sibling is written, flushed and renamed over the file, which keeps its
// permission bits. Where a rename cannot serve (a hard-linked file, a folder
// the user may not write into) the file is rewritten in place, but only after
// the space for the new content has been reserved. On failure the old content
// is whole and the error carries the system's text; a file is never left cut.
Status replace_file(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options = {});

// Where a rewrite in place first leaves a copy of the new content, so that one
// cut short (the process killed half-way) is completed at the next start. No
// copies while it is empty (the default).
void set_rewrite_journal_folder(const std::filesystem::path& folder);
// Completes the rewrites in place that processes no longer running left
// unfinished, from the copies in the journal folder, and removes the copies.
void finish_interrupted_rewrites();

// Removes the hidden siblings that writes of processes no longer running left
// in `folder` (those of `replace_file` with no temp_extension).
void remove_stray_temp_files(const std::filesystem::path& folder);

// Removes `folder`/`name` when it is a regular file (a fixed-name sibling left
// by an interrupted write; the caller holds the lock its writers take).
void remove_stray_file(const std::filesystem::path& folder, const std::string& name);

}  // namespace quorel
