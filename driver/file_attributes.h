// What a user sets on a file beyond its bytes, carried from one file to
// another: owner and group, mode bits, extended attributes (ACLs included,
// which live in system.posix_acl_access) and the file flags of chattr.
#pragma once

// Gives to what from has: its owner and group, mode, every extended
// attribute it lists and its user-settable file flags; removes any extended
// attribute that to has and from lacks (one inherited from a default ACL).
// False when any of them cannot be carried over, or when some may be hidden
// from this process (an attribute namespace it may not list); to is then
// half-made and must not be used.
bool copy_file_attributes(int from, int to);
