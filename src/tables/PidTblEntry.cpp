/*
 * Defines the entry's virtual destructor out of line, with the default behaviour.
 */
#include "tables/PidTblEntry.h"

CPidTblEntry::~CPidTblEntry() = default;
