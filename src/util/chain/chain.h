#pragma once
// Chains: steps with declared input and output keys that run in sequence over one map of named values.
// A sequential chain checks its key flow when it is built: every input key of a step must be an input of
// the whole sequence or an output of an earlier step, and every declared output of the sequence must be
// produced by some step. At run time a step is refused when one of its input keys is missing. Each step
// gets a copy of the map the previous step returned and returns it with its own outputs added.
#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::util::chain {

using Values = std::map<std::string, std::any>;

class Chain {
 public:
  virtual ~Chain() = default;
  // The step's work: the map it was given with its outputs added.
  virtual base::Result<Values> Call(const base::Context& ctx, const Values& inputs) = 0;
  virtual std::vector<std::string> GetInputKeys() const { return {}; }
  virtual std::vector<std::string> GetOutputKeys() const { return {}; }
  // The name used in logs and timings.
  virtual std::string Name() const = 0;
};
using ChainPtr = std::shared_ptr<Chain>;

// Runs one chain: fails with "missing input key: <key>" when an input key is absent, else returns the
// chain's result.
base::Result<Values> Call(const base::Context& ctx, Chain& chain, const Values& inputs);

// The value under key when it holds a T, else null.
template <class T>
const T* Get(const Values& values, const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return nullptr;
  return std::any_cast<T>(&it->second);
}

// A chain that passes its inputs on unchanged: the place of a step whose work lives elsewhere, with the
// keys it declares.
class PassThroughChain : public Chain {
 public:
  PassThroughChain(std::string name, std::vector<std::string> inputKeys, std::vector<std::string> outputKeys)
      : name_(std::move(name)), inputKeys_(std::move(inputKeys)), outputKeys_(std::move(outputKeys)) {}
  base::Result<Values> Call(const base::Context&, const Values& inputs) override { return inputs; }
  std::vector<std::string> GetInputKeys() const override { return inputKeys_; }
  std::vector<std::string> GetOutputKeys() const override { return outputKeys_; }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  std::vector<std::string> inputKeys_;
  std::vector<std::string> outputKeys_;
};

class SequentialChain : public Chain {
 public:
  // The checked sequence, or an error naming the step and key that break the flow.
  static base::Result<std::shared_ptr<SequentialChain>> New(std::vector<ChainPtr> chains,
                                                           std::vector<std::string> inputKeys,
                                                           std::vector<std::string> outputKeys,
                                                           std::string name = "SequentialChain");

  // Runs the steps in order; the first failure ends the run and is returned.
  base::Result<Values> Call(const base::Context& ctx, const Values& inputs) override;
  std::vector<std::string> GetInputKeys() const override { return inputKeys_; }
  std::vector<std::string> GetOutputKeys() const override { return outputKeys_; }
  std::string Name() const override { return name_; }
  const std::vector<ChainPtr>& Chains() const { return chains_; }

 private:
  SequentialChain() = default;
  std::vector<ChainPtr> chains_;
  std::vector<std::string> inputKeys_;
  std::vector<std::string> outputKeys_;
  std::string name_;
};

}  // namespace kemor::util::chain
