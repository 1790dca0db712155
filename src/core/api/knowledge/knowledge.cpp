#include "core/api/knowledge/knowledge.h"

#include "components/standin_deps.h"

namespace kemor::core::api::knowledge {

base::Result<definition::KBListResult> ListKnowledgeBaseHandler(rpc::HandlerContext& hc, definition::KBListParams& p) {
  auto page = components::GetRelevantDocumentList(hc.Ctx(), "answer", p.Query, p.State, p.Page, p.PageSize);
  definition::KBListResult r;
  r.RequestId = p.RequestId;
  if (page) {
    r.List = page->list;
    r.PageTotal = page->pageTotal;
  }
  hc.GetLogger().Infof("GetRelevantDocumentList, req:{{RequestId:{} Query:{} State:{} Page:{} PageSize:{}}}, result:{{Count:{} PageTotal:{}}}, err:{}",
                       p.RequestId, p.Query, p.State, p.Page, p.PageSize, r.List.size(), r.PageTotal,
                       page ? std::string("<nil>") : page.error().String());
  if (!page) return base::Fail(page.error());
  return r;
}

}  // namespace kemor::core::api::knowledge
