#pragma once
// Symbols and symbol relations as the editor and the language server beside a remote agent report them.

#include <cstdint>
#include <string>
#include <vector>

#include "util/record.h"

namespace kemor::ide {

struct Symbol {
  std::string symbolName;
  std::string symbolType;
  std::string workspacePath;
  std::string filepath;
  int32_t startLine = 0;
  int32_t endLine = 0;
  int32_t startOffset = 0;
  int32_t endOffset = 0;
  std::string snippet;
  KEMOR_FIELDS(io("symbolName", s.symbolName); io("symbolType", s.symbolType); io("workspacePath", s.workspacePath);
               io("filepath", s.filepath); io("startLine", s.startLine); io("endLine", s.endLine);
               io("startOffset", s.startOffset); io("endOffset", s.endOffset); io("snippet", s.snippet);)
  bool operator==(const Symbol&) const = default;
};
KEMOR_RECORD(Symbol);

struct IdeSearchSymbolRequest {
  std::string workspacePath;
  std::string filepath;
  int32_t startLine = 0;
  int32_t endLine = 0;
  std::string query;
  int64_t MaxResultCount = 0;
  KEMOR_FIELDS(io("workspacePath", s.workspacePath); io("filepath", s.filepath); io("startLine", s.startLine);
               io("endLine", s.endLine); io("query", s.query); io("MaxResultCount", s.MaxResultCount);)
};
KEMOR_RECORD(IdeSearchSymbolRequest);

struct IdeSearchSymbolResponse {
  std::vector<Symbol> symbols;
  KEMOR_FIELDS(io("symbols", s.symbols);)
};
KEMOR_RECORD(IdeSearchSymbolResponse);

struct Relationships {
  std::vector<Symbol> reference, methodCall, implement, extend, referenceBy, methodCallBy, implementBy, extendBy;
  KEMOR_FIELDS(io.opt("reference", s.reference); io.opt("methodCall", s.methodCall); io.opt("implement", s.implement);
               io.opt("extend", s.extend); io.opt("referenceBy", s.referenceBy); io.opt("methodCallBy", s.methodCallBy);
               io.opt("implementBy", s.implementBy); io.opt("extendBy", s.extendBy);)
};
KEMOR_RECORD(Relationships);

struct IdeSearchRelationResponse {
  Relationships relationships;
  Symbol centerSymbol;
  KEMOR_FIELDS(io("relationships", s.relationships); io("centerSymbol", s.centerSymbol);)
};
KEMOR_RECORD(IdeSearchRelationResponse);

// The most results wanted per relation kind.
struct RelationshipLimit {
  int64_t Reference = 0, MethodCall = 0, Implement = 0, Extend = 0;
  int64_t ReferenceBy = 0, MethodCallBy = 0, ImplementBy = 0, ExtendBy = 0;
  KEMOR_FIELDS(io("reference", s.Reference); io("methodCall", s.MethodCall); io("implement", s.Implement);
               io("extend", s.Extend); io("referenceBy", s.ReferenceBy); io("methodCallBy", s.MethodCallBy);
               io("implementBy", s.ImplementBy); io("extendBy", s.ExtendBy);)
};
KEMOR_RECORD(RelationshipLimit);

// In memory only.
struct IdeSearchRelationRequest {
  std::string WorkspacePath;
  std::string Filepath;
  int32_t StartOffset = 0;
  int32_t EndOffset = 0;
  RelationshipLimit Limit;
};

// One code-intelligence operation of the editor's "lsp" tool ("goToDefinition", "findReferences", "hover",
// "documentSymbol", "workspaceSymbol", "goToImplementation", "prepareCallHierarchy", "incomingCalls",
// "outgoingCalls"); line and character are 1-based.
using LspOperation = std::string;
struct LspRequest {
  LspOperation Operation;
  std::string FilePath;
  int Line = 0;
  int Character = 0;
  std::string Query;
};

}  // namespace kemor::ide
