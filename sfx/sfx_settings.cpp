// The shell's one record of state. A global, so it is zero before the entry
// point runs: every text empty, every flag false, state STATE_RUNNING.
#include "sfx/sfx_settings.h"

SfxSettings g_sfx;
