// Per-user folders: the Windows variable chains, then the XDG folders.
#pragma once

#include <filesystem>

#include "result.h"

namespace quorel::platform {

// The configuration folder: quorel in APPDATA, else USERPROFILE, else
// $XDG_CONFIG_HOME or ~/.config, else the working folder.
std::filesystem::path config_dir();

// The local data folder: quorel in LOCALAPPDATA (not empty), else APPDATA,
// else USERPROFILE, else $XDG_DATA_HOME or ~/.local/share, else the working folder.
std::filesystem::path local_data_dir();

// The desktop's own folders: $XDG_DATA_HOME (else ~/.local/share) and
// $XDG_CONFIG_HOME (else ~/.config); empty when neither is known.
std::filesystem::path xdg_data_home();
std::filesystem::path xdg_config_home();

// Creates the folder (parents as usual) with mode 0700, or makes an existing
// one 0700; refuses a symbolic link, a non-folder or a folder of another owner.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace quorel::platform
