#include "agent-graph/tool/invokable.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

#include "agent-graph/definition/message.h"
#include "util/json_lenient.h"

namespace kemor::agent_graph::tool {

CreateOption WithInputParser(InputParser parser) {
  return [parser = std::move(parser)](createOptions& o) { o.inputParser = parser; };
}
CreateOption WithOutputConverter(OutputConverter converter) {
  return [converter = std::move(converter)](createOptions& o) { o.outputConverter = converter; };
}
CreateOption WithReturnOutputWhileError() {
  return [](createOptions& o) { o.returnOutputWhileError = true; };
}
CreateOption WithBeforeInvokeCallback(BeforeInvokeCallback cb) {
  return [cb = std::move(cb)](createOptions& o) { o.beforeInvokeCallback = cb; };
}
CreateOption WithOnSuccessCallback(OnSuccessCallback cb) {
  return [cb = std::move(cb)](createOptions& o) { o.onSuccessCallback = cb; };
}
CreateOption WithOnErrorCallback(OnErrorCallback cb) {
  return [cb = std::move(cb)](createOptions& o) { o.onErrorCallback = cb; };
}

namespace detail {

void ReadToolJson(const Json& j, Json& v) { v = j; }

void ReadToolJson(const Json& j, JsonMap& v) {
  if (j.is_null()) return;
  if (!j.is_object()) throw Json::type_error::create(302, "type must be object, but is " + std::string(j.type_name()), &j);
  v.clear();
  for (auto it = j.begin(); it != j.end(); ++it) v[it.key()] = it.value();
}

void WriteToolJson(Json& j, const Json& v) { j = v; }

void WriteToolJson(Json& j, const JsonMap& v) {
  j = Json::object();
  for (const auto& [k, x] : v) j[k] = x;
}

namespace {

class invokableTool final : public InvokableTool {
 public:
  invokableTool(std::shared_ptr<ToolInfo> info, createOptions opts, TypedSteps steps)
      : info_(std::move(info)), opts_(std::move(opts)), steps_(std::move(steps)) {}

  base::Result<std::shared_ptr<ToolInfo>> Info(const base::Context&) const override { return info_; }

  InvokeResult Invoke(const base::Context& ctx, const std::shared_ptr<ToolInput>& input,
                      const std::vector<Option>&) const override {
    // 1. The request.
    std::any request;
    if (opts_.inputParser) {
      auto parsed = opts_.inputParser(ctx, input);
      if (!parsed) return {nullptr, parsed.error()};
      if (!steps_.isRequest(*parsed)) {
        return {nullptr, definition::NewToolError(definition::kToolErrInvalidParameter, "parse input error")};
      }
      request = std::move(*parsed);
    } else {
      auto read = ReadArguments(input ? input->Arguments : std::string());
      if (!read) return {nullptr, read.error()};
      request = std::move(*read);
    }

    // 2. and 3. The observer, then the function.
    if (opts_.beforeInvokeCallback) opts_.beforeInvokeCallback(ctx, info_, input, request);
    auto [response, err] = steps_.call(ctx, request);
    if (err) return Failed(ctx, input, request, response, *err);

    // 5. The output.
    std::shared_ptr<ToolOutput> output;
    if (opts_.outputConverter) {
      auto converted = opts_.outputConverter(ctx, response);
      if (!converted) return Failed(ctx, input, request, response, converted.error());
      output = std::move(*converted);
    } else {
      auto text = WriteResponse(response);
      if (!text) return Failed(ctx, input, request, response, text.error());
      output = std::make_shared<ToolOutput>();
      output->Content = std::move(*text);
      output->RawData = response;
    }

    // 6. and 7.
    if (opts_.onSuccessCallback) opts_.onSuccessCallback(ctx, info_, input, request, output);
    return {std::move(output), std::nullopt};
  }

 private:
  base::Result<std::any> ReadArguments(const std::string& arguments) const {
    try {
      Json j = Json::parse(arguments);
      if (j.is_null()) {
        // "null" reads as an empty request rather than handing the function no request at all.
        j = Json::object();
      }
      return steps_.readRequest(j);
    } catch (const std::exception& e) {
      return base::Fail(definition::NewToolError(definition::kToolErrInvalidParameter,
                                                 std::string("failed to parse tool arguments: ") + e.what()));
    }
  }

  base::Result<std::string> WriteResponse(const std::any& response) const {
    base::Result<std::string> text;
    try {
      Json j;
      steps_.writeResponse(j, response);
      text = ::kemor::util::lenient::Encode(j);
    } catch (const std::exception& e) {
      text = base::Fail(e.what());
    }
    if (!text) {
      return base::Fail(definition::NewToolError(definition::kToolErrInternalError,
                                                 "failed to convert tool result: " + text.error().String()));
    }
    return text;
  }

  // 4. A failed call: the on-error observer, the error unchanged, and the response when asked for.
  InvokeResult Failed(const base::Context& ctx, const std::shared_ptr<ToolInput>& input, const std::any& request,
                      const std::any& response, const base::Error& err) const {
    if (opts_.onErrorCallback) opts_.onErrorCallback(ctx, info_, input, request, err);
    InvokeResult r{nullptr, err};
    if (opts_.returnOutputWhileError) {
      r.Output = std::make_shared<ToolOutput>();
      r.Output->RawData = response;
    }
    return r;
  }

  std::shared_ptr<ToolInfo> info_;
  createOptions opts_;
  TypedSteps steps_;
};

}  // namespace

std::shared_ptr<InvokableTool> MakeInvokableTool(std::shared_ptr<ToolInfo> info, TypedSteps steps,
                                                 const std::vector<CreateOption>& opts) {
  createOptions o;
  for (const auto& opt : opts) {
    if (opt) opt(o);
  }
  return std::make_shared<invokableTool>(std::move(info), std::move(o), std::move(steps));
}

}  // namespace detail
}  // namespace kemor::agent_graph::tool
