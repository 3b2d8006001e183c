// The two property lists the daemon's executable carries for the system, each in a section of its own
// named after the one the system reads: the service manager's job description and the bundle
// information the application's installer checks. The daemon itself never reads them; the install
// layer takes its service description from the first.

namespace {

[[gnu::used, gnu::section("__launchd_plist")]] const char kLaunchdPropertyList[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>Label</key>\n"
    "  <string>com.tessaly.wardend</string>\n"
    "  <key>onDemand</key>\n"
    "  <false/>\n"
    "  <key>RunAtLoad</key>\n"
    "  <true/>\n"
    "  <key>StandardOutPath</key>\n"
    "  <string>/var/log/wardend.log</string>\n"
    "  <key>StandardErrorPath</key>\n"
    "  <string>/var/log/wardenderror.log</string>\n"
    "  <key>Debug</key>\n"
    "  <true/>\n"
    "</dict>\n"
    "</plist>\n";

// The clients allowed to install the daemon: the application under each of its two bundle
// identifiers, signed by the project's own signing identity.
[[gnu::used, gnu::section("__info_plist")]] const char kInfoPropertyList[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>CFBundleIdentifier</key>\n"
    "  <string>com.tessaly.wardend</string>\n"
    "  <key>CFBundleName</key>\n"
    "  <string>wardend</string>\n"
    "  <key>CFBundleShortVersionString</key>\n"
    "  <string>2.5.104242</string>\n"
    "  <key>CFBundleVersion</key>\n"
    "  <string>2.5.104242</string>\n"
    "  <key>CFBundleInfoDictionaryVersion</key>\n"
    "  <string>6.0</string>\n"
    "  <key>SMAuthorizedClients</key>\n"
    "  <array>\n"
    "    <string>identifier com.tessaly.quorvel and certificate leaf[subject.CN] = \"Tessaly Developer\"</string>\n"
    "    <string>identifier com.tessaly.quorvelv and certificate leaf[subject.CN] = \"Tessaly Developer\"</string>\n"
    "  </array>\n"
    "</dict>\n"
    "</plist>\n";

}  // namespace
