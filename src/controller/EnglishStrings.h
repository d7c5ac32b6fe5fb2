// The English texts of the ids the controller uses, built in, for as long
// as no translation file is read and for runs without one.
#pragma once

#include "controller/StringLookup.h"

class EnglishStrings final : public StringLookup {
public:
    [[nodiscard]] std::string GetString(const std::string& id) const override;
};
