#pragma once
// Column bindings of the chat database's row records (the records themselves live in definition and
// config).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "definition/settings_records.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "definition/working_space_records.h"

namespace kemor::storage::database {

using definition::SupabaseToken;
using definition::ChatMessage;
using definition::ChatRecord;
using definition::ChatSession;
using definition::PageInfo;
using definition::PageInfoAll;
using definition::Snapshot;
using definition::TaskTree;
using definition::WorkingSpaceFile;
using definition::WorkingSpaceFileReference;

// Column binding of a row record: the table, its primary key columns and one entry per stored field.
template <class R>
struct Column {
  const char* name;
  std::variant<std::string R::*, int64_t R::*> field;
};
template <class R>
struct Table {
  const char* name;
  std::vector<const char*> keys;
  std::vector<Column<R>> columns;
};

const Table<ChatSession>& ChatSessionTable();
const Table<ChatRecord>& ChatRecordTable();
const Table<ChatMessage>& ChatMessageTable();
const Table<Snapshot>& SnapshotTable();
const Table<WorkingSpaceFile>& WorkingSpaceFileTable();
const Table<WorkingSpaceFileReference>& WorkingSpaceFileReferenceTable();
const Table<TaskTree>& TaskTreeTable();
const Table<SupabaseToken>& SupabaseTokenTable();

}  // namespace kemor::storage::database
