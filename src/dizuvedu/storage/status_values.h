#pragma once
// The exact status texts of the wiki tables: progress of catalogues, documents and repositories (lower
// case), recovery checkpoints, and the present statuses clients are shown (upper case).

#include <string_view>

namespace kemor::dizuvedu::storage {

inline constexpr std::string_view ProgressPending = "pending";
inline constexpr std::string_view ProgressWaiting = "waiting";
inline constexpr std::string_view ProgressProcessing = "processing";
inline constexpr std::string_view ProgressCompleted = "completed";
inline constexpr std::string_view ProgressFailed = "failed";
inline constexpr std::string_view ProgressPaused = "paused";
inline constexpr std::string_view ProgressPausing = "pausing";

inline constexpr std::string_view CheckpointNotStarted = "not_started";
inline constexpr std::string_view CheckpointReadmeCompleted = "readme_completed";
inline constexpr std::string_view CheckpointOverviewCompleted = "overview_completed";
inline constexpr std::string_view CheckpointCatalogueFilterCompleted = "catalogue_filter_completed";
inline constexpr std::string_view CheckpointCataloguePlanCompleted = "catalogue_plan_completed";
inline constexpr std::string_view CheckpointCatalogueGenerationCompleted = "catalogue_generation_completed";
inline constexpr std::string_view CheckpointWikiGenerationCompleted = "wiki_generation_completed";
inline constexpr std::string_view CheckpointIncrementalProcessing = "incremental_processing";

inline constexpr std::string_view PresentWaiting = "WAITING";
inline constexpr std::string_view PresentWikiInit = "WIKI_INIT";
inline constexpr std::string_view PresentLining = "LINING";
inline constexpr std::string_view PresentPaused = "PAUSED";
inline constexpr std::string_view PresentInitializing = "INITIALIZING";
inline constexpr std::string_view PresentDirectoryGenerating = "DIRECTORY_GENERATING";
inline constexpr std::string_view PresentDocumentGenerating = "DOCUMENT_GENERATING";
inline constexpr std::string_view PresentCompleted = "COMPLETED";
inline constexpr std::string_view PresentPartlyCompleted = "PARTLY_COMPLETED";
inline constexpr std::string_view PresentInitializingFailed = "INITIALIZING_FAILED";
inline constexpr std::string_view PresentDirectoryFailed = "DIRECTORY_FAILED";
inline constexpr std::string_view PresentDocumentFailed = "DOCUMENT_FAILED";
inline constexpr std::string_view PresentNoFileFailed = "NO_FILE_FAILED";
inline constexpr std::string_view PresentTooManyFilesFailed = "TOO_MANY_FILES_FAILED";
inline constexpr std::string_view PresentTooManyWorkspaceFailed = "TOO_MANY_WORKSPACE_FAILED";
inline constexpr std::string_view PresentNotSourceControlFailed = "NOT_SOURCE_CONTROL_FAILED";
inline constexpr std::string_view PresentNoCommitHistoryFailed = "NO_COMMIT_HISTORY_FAILED";

}  // namespace kemor::dizuvedu::storage
