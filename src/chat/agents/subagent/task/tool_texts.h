#pragma once
// The Agent tool's description templates: format texts whose two "%s" take the agent list and the
// instructions section ("%%" prints one percent sign).
namespace kemor::chat::agents::subagent::task {

extern const char* const kTaskToolDescriptionTemplate;
extern const char* const kExpertsTaskToolDescriptionTemplate;

}  // namespace kemor::chat::agents::subagent::task
