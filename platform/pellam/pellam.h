// Desktop library: initialisation, configuration-file lookup and the MIME
// magic rules (text parser, compiled 120-byte records, matcher). The file
// locations, the rule syntax and the record layout are in README.md.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Set to 1 before pellamlib_init to keep initialisation from creating the
// per-user configuration directory.
extern unsigned char pellam_do_not_create_directories;

// Notes the program's name and version and, unless told not to, creates the
// per-user configuration directory ($HOME/.pellam, mode 0700).
void pellamlib_init(std::string_view program, std::string_view version);

// The path of the configuration file `name`: $HOME/.pellam/name when that
// file exists, else <system directory>/name when that exists; nullopt when
// neither does or the name is empty, ".", ".." or holds a '/'.
std::optional<std::string> pellam_config_file(std::string_view name);

// The system configuration directory: $PELLAM_SYSCONFDIR when set and not
// empty, else /etc/pellam.
std::string pellam_system_config_dir();

inline constexpr std::size_t PELLAM_MAGIC_RECORD_SIZE = 120;

// Parses a MIME magic text file into records of PELLAM_MAGIC_RECORD_SIZE
// bytes, back to back in the order of the rules. `count` receives the number
// of records, 0 when the file cannot be read or holds no valid rule.
// Malformed rule lines are reported on standard error as "path:line: reason"
// and skipped.
std::vector<unsigned char> pellam_magic_parse(const std::string& path, std::size_t& count);

// Same, from text in memory; each malformed line's report is appended to
// `errors` (one "name:line: reason" string a line) instead of being printed.
std::vector<unsigned char> pellam_magic_parse_text(std::string_view text, std::string_view name,
                                                   std::size_t& count, std::vector<std::string>* errors);

// Reads a compiled table. nullopt when the file cannot be read, its size is
// not a whole number of records, or a record is not well formed; `error`
// then receives the reason.
std::optional<std::vector<unsigned char>> pellam_magic_load(const std::string& path,
                                                            std::string* error = nullptr);

// The MIME type of the first record that matches the bytes at the start of a
// file, or nullopt. The table must have come from pellam_magic_load or the parser.
std::optional<std::string> pellam_magic_match(std::span<const unsigned char> table,
                                              std::span<const unsigned char> head);

// Reads the start of the file at path (as much as the table's rules can look
// at) and names its MIME type; nullopt when no rule matches or it cannot be read.
std::optional<std::string> pellam_magic_type_of_file(std::span<const unsigned char> table,
                                                     const std::string& path);
