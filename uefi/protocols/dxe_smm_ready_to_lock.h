// The DXE SMM ready-to-lock protocol (PI specification): a marker protocol
// without functions; its installation is the event.
#pragma once
#include "uefi/uefi_types.h"
