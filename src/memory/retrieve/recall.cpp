#include "memory/retrieve/recall.h"

#include <mutex>

namespace kemor::memory::retrieve {

namespace {

std::mutex g_recallServiceMu;
std::shared_ptr<RecallService> g_recallService;

std::shared_ptr<RecallService> CurrentRecallService() {
  std::lock_guard lock(g_recallServiceMu);
  return g_recallService;
}

base::Error NotAvailable() { return base::Error("memory service is not available"); }

}  // namespace

void SetRecallService(std::shared_ptr<RecallService> service) {
  std::lock_guard lock(g_recallServiceMu);
  g_recallService = std::move(service);
}

base::Result<RecallResult> ShallowRecallMemory(const RecallRequest& req) {
  auto s = CurrentRecallService();
  if (!s) return base::Fail(NotAvailable());
  return s->Shallow(req);
}

base::Result<RecallResult> DeepRecallMemory(const RecallRequest& req) {
  auto s = CurrentRecallService();
  if (!s) return base::Fail(NotAvailable());
  return s->Deep(req);
}

const std::map<std::string, std::vector<std::string>>& RoleKeywordsMap() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"backend-dev", {"接口开发", "数据处理", "服务调用", "数据存储", "微服务化", "并发处理", "缓存机制", "消息队列"}},
      {"frontend-dev", {"页面开发", "组件设计", "样式布局", "交互逻辑", "状态管理", "性能优化", "响应适配", "数据渲染"}},
      {"qa", {"用例设计", "测试覆盖", "自动测试", "边界校验", "性能测试", "回归测试", "缺陷排查", "质量保障"}},
      {"code-reviewer", {"代码规范", "最佳实践", "代码质量", "重构优化", "安全审查", "性能瓶颈", "逻辑审查", "风格统一"}},
      {"researcher", {"技术调研", "方案对比", "技术选型", "可行分析", "架构设计", "行业调研", "性能评估", "风险评估"}},
      {"ux-designer", {"界面设计", "交互体验", "用户研究", "原型设计", "视觉规范", "响应布局", "可用测试", "设计系统"}},
      {"operations", {"部署发布", "运维监控", "日志分析", "环境配置", "持续集成", "容器编排", "性能调优", "故障排查"}},
      {"general-engineer", {}},
  };
  return m;
}

const std::map<std::string, std::vector<std::string>>& AgentTypeCategoryMap() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"Coding",
       {"development_code_specification", "development_comment_specification", "development_practice_specification",
        "project_tech_stack", "project_rule", "project_build_configuration", "project_dependency_configuration",
        "project_ide_configuration", "expert_experience", "common_pitfalls_experience", "learned_skill_experience",
        "history_task_reference_files"}},
      {"CodeReview",
       {"development_code_specification", "development_practice_specification", "development_comment_specification",
        "common_pitfalls_experience", "project_rule", "expert_experience", "project_tech_stack", "task_summary_experience",
        "learned_skill_experience", "important_decision_experience"}},
      {"Search",
       {"project_introduction", "project_tech_stack", "expert_experience", "project_rule",
        "project_environment_configuration", "project_dependency_configuration", "history_task_reference_files",
        "history_task_workflow", "learned_skill_experience"}},
      {"Verify",
       {"development_test_specification", "development_practice_specification", "development_code_specification",
        "common_pitfalls_experience", "project_build_configuration", "project_environment_configuration",
        "project_dependency_configuration", "expert_experience", "project_rule", "learned_skill_experience",
        "task_summary_experience"}},
      {"Browser",
       {"tool_experience", "mcp_experience", "skill_experience", "expert_experience", "project_tech_stack",
        "learned_skill_experience", "common_pitfalls_experience", "project_environment_configuration"}},
  };
  return m;
}

}  // namespace kemor::memory::retrieve
