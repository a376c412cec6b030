// The application as a release build has it: without --dev-server and
// --automation. Defining this here overrides the weak definition the shell
// carries, which says what the build was configured with.
extern "C" bool dorvel_development_switches() { return false; }
