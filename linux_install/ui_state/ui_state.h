// Whether the full-screen text interface is open. While it is, every dialog
// and message of the installer and the registration client is shown on the
// screen; while it is not, on standard output or standard error. Set once,
// when the screen opens at start-up; read by every dialog on each call.
#pragma once

void SetUiActive(bool active);
bool IsUiActive();
