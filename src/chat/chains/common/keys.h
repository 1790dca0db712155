#pragma once
// The names under which values travel in the chain value map of a chat turn (and, for some of them, in
// the request context). A reader checks the value's type and treats a missing key or another type as
// absent.
#include <array>
#include <string_view>

namespace kemor::chat::chains::common {

inline constexpr std::string_view KeyAcceptRequestId = "key_accept_request_id";
inline constexpr std::string_view KeyAskParamFeatures = "key_ask_param_features";
inline constexpr std::string_view KeyBusinessContext = "key_business_context";
inline constexpr std::string_view KeyCatalogIncrementData = "key_catalog_increment_data";
inline constexpr std::string_view KeyCatalogueRawOutput = "key_wiki_catalogue_raw_output";
inline constexpr std::string_view KeyCatalogueResult = "key_wiki_catalogue_result";
inline constexpr std::string_view KeyCatalogueThink = "key_wiki_catalogue_think";
inline constexpr std::string_view KeyChatAskParams = "key_chat_ask_params";
inline constexpr std::string_view KeyChatAskResult = "key_chat_ask_result";
inline constexpr std::string_view KeyChatNeedBackFlow = "key_chat_need_back_flow";
inline constexpr std::string_view KeyCoderAgentContext = "key_coder_agent_context";
inline constexpr std::string_view KeyCommandExecuted = "key_command_executed";
inline constexpr std::string_view KeyCommitMessageSummary = "key_commit_message_summary";
inline constexpr std::string_view KeyCommonAssistantIntentDetectResult = "key_common_assistant_intent_detect_result";
inline constexpr std::string_view KeyContextProviderExtra = "key_context_provider_extra";
inline constexpr std::string_view KeyCreateDizuveduRequest = "key_create_dizuvedu_request";
inline constexpr std::string_view KeyCurrentCatalogs = "key_current_catalogs";
inline constexpr std::string_view KeyCurrentCatalogue = "key_wiki_current_catalogue";
inline constexpr std::string_view KeyDizuveduAgentContext = "key_dizuvedu_agent_context";
inline constexpr std::string_view KeyEnableKnowledgeRag = "key_enable_knowledge_rag";
inline constexpr std::string_view KeyEnableWorkspace = "enable_workspace";
inline constexpr std::string_view KeyEnableWorkspaceRag = "key_enable_workspace_rag";
inline constexpr std::string_view KeyExpertsInboxManager = "key_experts_inbox_manager";
inline constexpr std::string_view KeyFinalMergedResult = "key_final_merged_result";
inline constexpr std::string_view KeyFixMermaidParams = "key_fix_mermaid_params";
inline constexpr std::string_view KeyFixMermaidRawOutput = "key_fix_mermaid_raw_output";
inline constexpr std::string_view KeyFixMermaidRequest = "key_fix_mermaid_request";
inline constexpr std::string_view KeyHistoryMessages = "key_history_messages";
inline constexpr std::string_view KeyIncrementalProgressCallback = "key_incremental_progress_callback";
inline constexpr std::string_view KeyInlineChatResult = "key_inline_chat_result";
inline constexpr std::string_view KeyKnowledgeRagDocs = "key_knowledge_rag_docs";
inline constexpr std::string_view KeyLayerAnalysisData = "key_layer_analysis_data";
inline constexpr std::string_view KeyLayerLevel = "key_layer_level";
inline constexpr std::string_view KeyLeftContent = "key_left_content";
inline constexpr std::string_view KeyLocaleLanguage = "key_locale_language";
inline constexpr std::string_view KeyLongTermMemories = "key_long_term_memories";
inline constexpr std::string_view KeyLongTermMemoryPrompt = "key_long_term_memory_prompt";
inline constexpr std::string_view KeyMemoryHiddenIntents = "key_memory_hidden_intents";
inline constexpr std::string_view KeyMemoryIntentResult = "key_memory_intent_result";
inline constexpr std::string_view KeyMemoryRetrievalQuery = "key_memory_retrieval_query";
inline constexpr std::string_view KeyModelQueueStatus = "key_model_queue_status";
inline constexpr std::string_view KeyNewLongTermMemories = "key_new_long_term_memories";
inline constexpr std::string_view KeyOldWikiContent = "key_old_wiki_content";
inline constexpr std::string_view KeyOptimizedCatalogue = "key_wiki_optimized_catalogue";
inline constexpr std::string_view KeyOverviewContent = "key_wiki_overview_content";
inline constexpr std::string_view KeyParentIds = "key_parent_ids";
inline constexpr std::string_view KeyParentRequestId = "key_parent_request_id";
inline constexpr std::string_view KeyParentSessionId = "key_parent_session_id";
inline constexpr std::string_view KeyParentToolCallId = "key_parent_tool_call_id";
inline constexpr std::string_view KeyParsedUserInputQueryWithContexts = "input_key_parsed_user_query_with_contexts";
inline constexpr std::string_view KeyPreferredLanguage = "key_preferred_language";
inline constexpr std::string_view KeyProjectRuleContext = "key_project_rule_context";
inline constexpr std::string_view KeyPromptSystemInput = "key_prompt_system_input";
inline constexpr std::string_view KeyPromptUserInput = "key_prompt_user_input";
inline constexpr std::string_view KeyQuestTaskInfo = "key_quest_task_info";
inline constexpr std::string_view KeyReadmeContent = "key_wiki_readme_content";
inline constexpr std::string_view KeyRecoveryCheckpoint = "key_recovery_checkpoint";
inline constexpr std::string_view KeyRefinedGenernalQuery = "key_refined_genernal_query";
inline constexpr std::string_view KeyRefinedHistoryQuery = "key_refined_history_query";
inline constexpr std::string_view KeyRefinedQuery = "input_key_refine_query";
inline constexpr std::string_view KeyRelatedCommits = "key_wiki_related_commits";
inline constexpr std::string_view KeyRelatedCommitsMapping = "key_wiki_related_commits_mapping";
inline constexpr std::string_view KeyRepoInfo = "key_wiki_repo_info";
inline constexpr std::string_view KeyRequestId = "key_request_id";
inline constexpr std::string_view KeyRequestSetId = "key_request_set_id";
inline constexpr std::string_view KeyRequirementAnalysisPrompt = "input_key_requirement_analysis_prompt";
inline constexpr std::string_view KeyRequirementAnalysisResult = "key_requirement_analysis_result";
inline constexpr std::string_view KeySessionId = "key_session_id";
inline constexpr std::string_view KeySlashCommand = "key_slash_command";
inline constexpr std::string_view KeySlashCommandProcessText = "key_slash_command_process_text";
inline constexpr std::string_view KeyStatChunkTokenCountUsage = "key_stat_chunk_token_count_usage";
inline constexpr std::string_view KeySubAgentEnvFlag = "key_sub_agent_env_flag";
inline constexpr std::string_view KeySubAgentName = "key_sub_agent_name";
inline constexpr std::string_view KeySubAgentRole = "key_sub_agent_role";
inline constexpr std::string_view KeySubAgentType = "key_sub_agent_type";
inline constexpr std::string_view KeySystemPromptAppend = "key_system_prompt_append";
inline constexpr std::string_view KeySystemPromptPatches = "key_system_prompt_patches";
inline constexpr std::string_view KeyTargetCatalogue = "key_target_catalogue";
inline constexpr std::string_view KeyTerminalSandboxSwitch = "key_sandbox_switch";
inline constexpr std::string_view KeyUserInputQuery = "input_key_user_query";
inline constexpr std::string_view KeyUserPromptAppend = "key_user_prompt_append";
inline constexpr std::string_view KeyWikiAddCatalogues = "key_wiki_add_catalogues";
inline constexpr std::string_view KeyWikiAllProcessedCatalogues = "key_wiki_all_processed_catalogues";
inline constexpr std::string_view KeyWikiCatalogLayerLevel = "key_wiki_catalog_layer_level";
inline constexpr std::string_view KeyWikiCodeChunksAnalysisRequest = "key_wiki_code_chunks_analysis_request";
inline constexpr std::string_view KeyWikiCommitDiff = "key_wiki_commit_diff";
inline constexpr std::string_view KeyWikiCommitDiffAnalysis = "key_wiki_commit_diff_analysis";
inline constexpr std::string_view KeyWikiCommitDiffAnalysisRequest = "key_wiki_commit_diff_analysis_request";
inline constexpr std::string_view KeyWikiCommitDiffResponse = "key_wiki_commit_diff_response";
inline constexpr std::string_view KeyWikiContent = "key_wiki_content";
inline constexpr std::string_view KeyWikiConversationRagCodes = "key_wiki_conversation_rag_codes";
inline constexpr std::string_view KeyWikiCurrentCommitID = "key_wiki_current_commit_id";
inline constexpr std::string_view KeyWikiDeleteCatalogues = "key_wiki_delete_catalogues";
inline constexpr std::string_view KeyWikiFileChanges = "key_wiki_file_changes";
inline constexpr std::string_view KeyWikiFileCommitDiff = "key_wiki_file_commit_diff";
inline constexpr std::string_view KeyWikiFormattedCommitDiff = "key_wiki_formatted_commit_diff";
inline constexpr std::string_view KeyWikiGenerateStat = "key_wiki_generate_stat";
inline constexpr std::string_view KeyWikiGenerateStatCurrentGraph = "key_wiki_generate_stat_of_current_graph";
inline constexpr std::string_view KeyWikiIncrementalCommitDiff = "key_wiki_incremental_commit_diff";
inline constexpr std::string_view KeyWikiLastCommitID = "key_wiki_last_commit_id";
inline constexpr std::string_view KeyWikiParentCatalogNode = "key_wiki_parent_catalog_node";
inline constexpr std::string_view KeyWikiParentCatalogPath = "key_wiki_parent_catalog_path";
inline constexpr std::string_view KeyWikiUpdateCatalogues = "key_wiki_update_catalogues";
inline constexpr std::string_view KeyWorkSpacePath = "key_workspace_path";
inline constexpr std::string_view KeyWorkspaceDependencyList = "key_workspace_dependency_list";
inline constexpr std::string_view KeyWorkspaceRagChatPrompt = "input_key_workspace_rag_chat_prompt";
inline constexpr std::string_view KeyWorkspaceRelevantFileChunks = "key_workspace_relevant_file_chunks";
inline constexpr std::string_view KeyWorkspaceRetrieveChunks = "key_workspace_retrieve_chunks";
inline constexpr std::string_view KeyWorkspaceRetrieveRerankResult = "key_workspace_retrieve_rerank_result";
inline constexpr std::string_view KeyWorkspaceRetrieveResult = "key_workspace_retrieve_result";
inline constexpr std::string_view KeyWorkspaceTextRetrieveResult = "key_workspace_text_retrieve_result";
inline constexpr std::string_view KeyWorkspaceTreeStructList = "key_workspace_tree_struct_list";
inline constexpr std::string_view KeyWorkspaceVectorRetrieveResult = "key_workspace_vector_retrieve_result";

// The per-ask TimeRecorder that the chain wrapper fills.
inline constexpr std::string_view KeyChainTimeRecorder = "key_chain_time_recorder";

// Every key above but the recorder, in declaration order.
inline constexpr std::array<std::string_view, 113> kAllChainKeys = {
    KeyAcceptRequestId,
    KeyAskParamFeatures,
    KeyBusinessContext,
    KeyCatalogIncrementData,
    KeyCatalogueRawOutput,
    KeyCatalogueResult,
    KeyCatalogueThink,
    KeyChatAskParams,
    KeyChatAskResult,
    KeyChatNeedBackFlow,
    KeyCoderAgentContext,
    KeyCommandExecuted,
    KeyCommitMessageSummary,
    KeyCommonAssistantIntentDetectResult,
    KeyContextProviderExtra,
    KeyCreateDizuveduRequest,
    KeyCurrentCatalogs,
    KeyCurrentCatalogue,
    KeyDizuveduAgentContext,
    KeyEnableKnowledgeRag,
    KeyEnableWorkspace,
    KeyEnableWorkspaceRag,
    KeyExpertsInboxManager,
    KeyFinalMergedResult,
    KeyFixMermaidParams,
    KeyFixMermaidRawOutput,
    KeyFixMermaidRequest,
    KeyHistoryMessages,
    KeyIncrementalProgressCallback,
    KeyInlineChatResult,
    KeyKnowledgeRagDocs,
    KeyLayerAnalysisData,
    KeyLayerLevel,
    KeyLeftContent,
    KeyLocaleLanguage,
    KeyLongTermMemories,
    KeyLongTermMemoryPrompt,
    KeyMemoryHiddenIntents,
    KeyMemoryIntentResult,
    KeyMemoryRetrievalQuery,
    KeyModelQueueStatus,
    KeyNewLongTermMemories,
    KeyOldWikiContent,
    KeyOptimizedCatalogue,
    KeyOverviewContent,
    KeyParentIds,
    KeyParentRequestId,
    KeyParentSessionId,
    KeyParentToolCallId,
    KeyParsedUserInputQueryWithContexts,
    KeyPreferredLanguage,
    KeyProjectRuleContext,
    KeyPromptSystemInput,
    KeyPromptUserInput,
    KeyQuestTaskInfo,
    KeyReadmeContent,
    KeyRecoveryCheckpoint,
    KeyRefinedGenernalQuery,
    KeyRefinedHistoryQuery,
    KeyRefinedQuery,
    KeyRelatedCommits,
    KeyRelatedCommitsMapping,
    KeyRepoInfo,
    KeyRequestId,
    KeyRequestSetId,
    KeyRequirementAnalysisPrompt,
    KeyRequirementAnalysisResult,
    KeySessionId,
    KeySlashCommand,
    KeySlashCommandProcessText,
    KeyStatChunkTokenCountUsage,
    KeySubAgentEnvFlag,
    KeySubAgentName,
    KeySubAgentRole,
    KeySubAgentType,
    KeySystemPromptAppend,
    KeySystemPromptPatches,
    KeyTargetCatalogue,
    KeyTerminalSandboxSwitch,
    KeyUserInputQuery,
    KeyUserPromptAppend,
    KeyWikiAddCatalogues,
    KeyWikiAllProcessedCatalogues,
    KeyWikiCatalogLayerLevel,
    KeyWikiCodeChunksAnalysisRequest,
    KeyWikiCommitDiff,
    KeyWikiCommitDiffAnalysis,
    KeyWikiCommitDiffAnalysisRequest,
    KeyWikiCommitDiffResponse,
    KeyWikiContent,
    KeyWikiConversationRagCodes,
    KeyWikiCurrentCommitID,
    KeyWikiDeleteCatalogues,
    KeyWikiFileChanges,
    KeyWikiFileCommitDiff,
    KeyWikiFormattedCommitDiff,
    KeyWikiGenerateStat,
    KeyWikiGenerateStatCurrentGraph,
    KeyWikiIncrementalCommitDiff,
    KeyWikiLastCommitID,
    KeyWikiParentCatalogNode,
    KeyWikiParentCatalogPath,
    KeyWikiUpdateCatalogues,
    KeyWorkSpacePath,
    KeyWorkspaceDependencyList,
    KeyWorkspaceRagChatPrompt,
    KeyWorkspaceRelevantFileChunks,
    KeyWorkspaceRetrieveChunks,
    KeyWorkspaceRetrieveRerankResult,
    KeyWorkspaceRetrieveResult,
    KeyWorkspaceTextRetrieveResult,
    KeyWorkspaceTreeStructList,
    KeyWorkspaceVectorRetrieveResult,
};

}  // namespace kemor::chat::chains::common
