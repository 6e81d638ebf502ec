// Where the host keeps the plugin's tool types between runs: a text file with
// one tool type a line, read before the plugin is created and written back
// from what GetPrefsPlugin returns when the host exits.
#pragma once

#include <string>
#include <vector>

// --settings FILE when given, else $XDG_CONFIG_HOME/vantrel/settings (when
// that is an absolute path), else $HOME/.config/vantrel/settings. Empty, with
// the reason in `error`, when none of them can be formed.
std::string settings_default_path(std::string* error);

// Reads the tool types; a file that does not exist yet gives none. False
// when the file exists but cannot be read.
bool settings_read(const std::string& path, std::vector<std::string>* tool_types,
                   std::string* error);

// Writes the tool types, creating the file's directory when it is missing.
// The file is replaced in one step, so a failed write leaves the old one. A
// tool type holding a line break cannot be kept in the file and is refused.
bool settings_write(const std::string& path, const std::vector<std::string>& tool_types,
                    std::string* error);
