// Catalogue messages with numbered placeholders ("Failed to open file
// '{0}': {1}"), formatted by the message engine and converted for the
// console. Raisers pass the result on as the argument of a fixed "%s".
#pragma once

#include <string>
#include <vector>

#include "core/common/message_catalog.h"

std::string FormatCatalogMessage(Common::MessageId id,
                                 const std::vector<std::u16string>& arguments);

// An 8-bit text in the file-name encoding (a path, a system error text) as a
// message argument; bytes that do not decode survive the round trip.
std::u16string MessageArgument(const std::string& text);
