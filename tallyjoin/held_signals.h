// The signals held back while the list's file is between two whole states, and the named file
// that one removes where no hold can last that long.
#pragma once

#include <csignal>
#include <string>

namespace tallyjoin {

// Holds back every signal that can be held until `release_signals`, which delivers those that
// came meanwhile: an end in between would leave neither list, or a name of the run's, behind.
sigset_t hold_signals();
void release_signals(const sigset_t& before);

// While it is armed, every signal whose default ends the process removes the file `name` in
// `folder` first, if it is still the file of `device` and `inode`; one set to be ignored stays
// ignored. For a named new file, whose whole write no hold should outlast.
void remove_on_ending_signals(int folder, const std::string& name, dev_t device, ino_t inode);
void disarm_removal();

}  // namespace tallyjoin
