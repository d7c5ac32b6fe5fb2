/*
 * Defines the virtual destructor out of line; the members need nothing beyond their defaults.
 */
#include "tables/DeviceEntry.h"

CDeviceEntry::~CDeviceEntry() = default;
