#pragma once

#include "KnowledgeStore.h"

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <vector>

namespace pelmo::devserver {

/// Raised when a seed file or its picture cannot be used; the message names the place.
class SeedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One prepared question: its key in the seed (work page + "/" + the item's key) and its two
/// records, without a private ID yet (KnowledgeStore::storeSeed gives them one).
struct SeedItem {
    std::string key;
    StoredQuestion records;
};

struct SeedKnowledge {
    std::vector<SeedItem> items;
    /// Things that load but will not work, such as a fragment of one colour, which is never found.
    QStringList warnings;
};

/// Reads a seed file (JSON, see --help) and cuts each item's boxes from `picture`, writing the
/// records with the client's own writers: the question record carries the boxes in their first
/// form (with pictures; the item's first box is member "1"), the conversation record box "1" in
/// its later form with the item's chat lines. Throws SeedError.
SeedKnowledge loadSeed(const QString& seedPath, const QString& picturePath);

} // namespace pelmo::devserver
