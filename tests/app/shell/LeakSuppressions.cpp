// The leak checker's suppressions for this suite.
//
// A storage check superseded by the next selection is stopped in the middle of its probe write over
// SFTP; the session is then cut and freed, but libssh2 keeps the write's pending request on the file
// handle it never gets to close, and that handle is not freed with the session (a few hundred bytes per
// stopped check). Until the SFTP layer closes such handles itself, that one allocation site is not
// reported; every other leak still fails the suite.
extern "C" const char* __lsan_default_suppressions() { return "leak:libssh2_sftp_write\n"; }
