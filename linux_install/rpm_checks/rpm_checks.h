// The machine's rpm as the installer needs it before it reads its product
// description: the tool itself, and, where the distribution rules ask for
// it, a database that this rpm can read. A database left by another rpm
// version can be deleted on the user's word.
#pragma once

#include <string>

// Runs "rpm --version"; a missing or failing rpm is a FatalError "Please
// install the RPM utility.".
void CheckRpmUtility();

// Where LV_DEEP_RPMDB_CHECK is set: queries every package. A failure that
// is no database version mismatch is a FatalError; a mismatch is shown,
// and on the full screen the user may delete /root/.rpmdb ("Continue") or
// keep it ("Skip"). An unattended run keeps it and says so.
void CheckRpmDatabase();
