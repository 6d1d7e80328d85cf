// Decode: each record is read by the JSON layer's object binder from its own field table, the
// one that drives Encode, so the frames' keys, null rules and the paths that errors name are
// those of every other object the system reads.
#include <string_view>

#include <kivext/json/bind.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/resource_records.hpp"

namespace extproto {

template <class Record>
Result<Record> Decode(std::string_view line) {
  static_assert(HasDistinctKeys<Record>(), "keys must be distinct");
  // The line's object has no name of its own: its members are named from the top ("id").
  return kivext::json::DecodeObject<Record>(line, RecordTable<Record>::fields,
                                            kivext::json::Path());
}

#define EXTPROTO_INSTANTIATE_DECODE(R) template Result<R> Decode<R>(std::string_view);
EXTPROTO_FOR_EACH_RECORD(EXTPROTO_INSTANTIATE_DECODE)
EXTPROTO_FOR_EACH_RESOURCE_RECORD(EXTPROTO_INSTANTIATE_DECODE)
#undef EXTPROTO_INSTANTIATE_DECODE

}  // namespace extproto
