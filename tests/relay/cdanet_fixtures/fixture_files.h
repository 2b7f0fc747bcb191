// tests/relay/cdanet_fixtures/fixture_files.h -- the hand-built CDAnet wires of tests/fixtures/cdanet:
// reading a file, a message of its version, the day the fixtures are valid on, and a message's
// fields as a list that two messages can be compared by.
#pragma once

#include "relay/cdanet/cdanet2.h"
#include "relay/cdanet/cdanet3.h"
#include "relay/cdanet/cdanet4.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "support/cdanet_fixture.h"
#include "support/fixture_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cdanet_files {

using fixtures::fixtureDay;

inline const CDAnetFldDef* dictionaryOf(int version)
{
    return version == 2 ? ZIVAnet2Msg::CDAnet2Flds : version == 3 ? ZIVAnet3Msg::CDAnet3Flds : ZIVAnet4Msg::CDAnet4Flds;
}

// ("F14.1", stored value) for every field instance of the message, in dictionary order and then by
// occurrence.
using FieldList = std::vector<std::pair<std::string, std::string>>;
inline FieldList fieldsOf(const ZIVAnetMsg& msg)
{
    FieldList list;
    for (const CDAnetFldDef* row = dictionaryOf(msg.getVersion()); row->id != nullptr; ++row)
        for (int i = 0; msg.fieldExists(row->id, i); ++i)
            list.emplace_back(std::string(row->id) + "." + std::to_string(i), msg.getFieldValue(row->id, i));
    return list;
}

// The keys whose value differs between the two lists or that only one of them holds: those of
// `before` in its order, then those that only `after` holds.
inline std::vector<std::string> changedFields(const FieldList& before, const FieldList& after)
{
    auto find = [](const FieldList& list, const std::string& key) {
        return std::find_if(list.begin(), list.end(), [&](const auto& f) { return f.first == key; });
    };
    std::vector<std::string> changed;
    for (const auto& field : before) {
        const auto it = find(after, field.first);
        if (it == after.end() || it->second != field.second) changed.push_back(field.first);
    }
    for (const auto& field : after)
        if (find(before, field.first) == before.end()) changed.push_back(field.first);
    return changed;
}

using cdanet_fixture::errorList;

} // namespace cdanet_files
