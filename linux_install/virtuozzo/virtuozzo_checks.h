// Whether the agent for Virtuozzo can be offered: the distribution must be
// a Virtuozzo one, and the virtualization SDK that yum knows must be 6.10
// or later.
#pragma once

// The distribution rules gave the flag LV_VIRTUOZZO.
bool IsVirtuozzoDistribution();

// On a Virtuozzo distribution, whether the SDK package
// "parallels-virtualization-sdk.x86_64" is older than 6.10 (by its first two
// numbers; a missing number counts as 0). False elsewhere, and false when
// yum knows no such package (logged as missing); yum is not asked at all
// off Virtuozzo.
bool IsVirtuozzoSdkTooOld();
