// The version number is the only thing that differs between two builds of the
// same source, so it is one weak definition: an executable that defines
// dorvel_build_version itself (the updater's tests build a "next version" this
// way) links the very same libraries and reports its own number.
extern "C" [[gnu::weak]] const char* dorvel_build_version() { return DORVEL_VERSION; }
