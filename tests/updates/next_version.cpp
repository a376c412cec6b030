// The same application under the next release's number: the update the
// end-to-end test installs. Defining the version here overrides the weak
// definition the libraries carry.
extern "C" const char* dorvel_build_version() { return DORVEL_NEXT_VERSION; }
