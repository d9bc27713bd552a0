// Per-user folders: the Windows variable chains, then the XDG folders.
#pragma once

#include <filesystem>

namespace quorel::platform {

// The configuration folder: quorel in APPDATA, else USERPROFILE, else
// $XDG_CONFIG_HOME or ~/.config, else the working folder.
std::filesystem::path config_dir();

// The local data folder: quorel in LOCALAPPDATA (not empty), else APPDATA,
// else USERPROFILE, else $XDG_DATA_HOME or ~/.local/share, else the working folder.
std::filesystem::path local_data_dir();

}  // namespace quorel::platform
