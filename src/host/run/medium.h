// Finding the installer's medium when the command line names none: the
// current folder, then the CD drives of the machine; and what a medium
// holds, through DOS as the installer sees it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace host {

// Whether the command line (as expand_shorthands spells it out) names the
// medium or drive D: in some way: --medium (a path, --demo), --drive D=...,
// --cwd.
bool names_medium(const std::vector<std::string>& expanded_args);

// When the first DOS argument (as given) names, without a '/', a folder or
// a disc image in `cwd` ("game.iso"), which the installer takes for an
// argument of its own: a note that says how to make it the medium.
// Empty otherwise.
std::string medium_given_as_argument(const std::vector<std::string>& dos_args, const std::filesystem::path& cwd);

// Whether DOS on a machine of drives `config` finds `dos_file` ("D:\TARVENT.INS").
bool dos_file_exists(const pc::MachineConfig& config, const std::string& dos_file);

// The machine's CD drives (/dev/sr0 ... /dev/sr15, /dev/cdrom when it is
// another), in that order.
std::vector<std::filesystem::path> cd_drive_devices();

// The first of `devices` holding a disc whose root holds `file` ("TARVENT.INS").
// A CD drive is asked whether it holds a disc before it is read; a drive
// without one, a disc that cannot be read and a path that is no disc are
// passed over. Image files are taken as discs too.
std::optional<std::filesystem::path> disc_holding(const std::vector<std::filesystem::path>& devices,
                                                  const std::string& file);

}  // namespace host
