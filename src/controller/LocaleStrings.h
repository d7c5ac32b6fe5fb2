// The controller's texts from the translation file: the lookups go to the
// process's LocaleMgrTmx, which the program creates before the controller.
#pragma once

#include "controller/StringLookup.h"

class LocaleStrings final : public StringLookup {
public:
    // Throws ProgramException when no LocaleMgrTmx exists.
    [[nodiscard]] std::string GetString(const std::string& id) const override;
};
