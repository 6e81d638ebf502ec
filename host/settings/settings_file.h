// Where the host keeps the plugin's tool types between runs: a text file with
// one tool type a line, read before the plugin is created and written back
// from what GetPrefsPlugin returns when the host exits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// --settings FILE when given, else $XDG_CONFIG_HOME/vantrel/settings (when
// that is an absolute path), else $HOME/.config/vantrel/settings. Empty, with
// the reason in `error`, when none of them can be formed.
std::string settings_default_path(std::string* error);

// Reads the tool types; a file that does not exist yet gives none (and
// `found`, when given, false). False when the file exists but cannot be
// read.
bool settings_read(const std::string& path, std::vector<std::string>* tool_types,
                   std::string* error, bool* found = nullptr);

// Writes the tool types, creating the file's directory when it is missing.
// The file is replaced in one step, so a failed write leaves the old one. A
// tool type holding a line break cannot be kept in the file and is refused.
bool settings_write(const std::string& path, const std::vector<std::string>& tool_types,
                    std::string* error);

// The tool types of `after` that differ from those of `before` (each a
// KEY=VALUE as the plugin hands them over): the settings a run changed.
std::vector<std::string> settings_changed(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after);

// The lines of a settings file with `changed` put in: each changed KEY=VALUE
// takes the place of the first line of its key (keys compared without
// regard to case) and the key's other lines go, or it comes last; every
// other line stays as it stands. So a run saves only what it changed, and a
// choice another run saved meanwhile is kept.
std::vector<std::string> settings_merge(const std::vector<std::string>& lines,
                                        const std::vector<std::string>& changed);

// The lines of a settings file with the setting `key` as `settings` (the
// plugin's saved list) holds it: its entries of that key put in as
// settings_merge puts them, or, when it has none, every line of the key
// gone. So a setting that a run sets outright (--chip-mode) is kept as the
// plugin keeps it, its default as no line at all.
std::vector<std::string> settings_take(const std::vector<std::string>& lines, std::string_view key,
                                       const std::vector<std::string>& settings);
