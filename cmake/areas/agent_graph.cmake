# Agent runtime kit: the model message records util's helpers read (a leaf on base), and the rest: the
# state-graph engine, the executor and the agent manager.
kemor_area(agent_graph_definition DIRS agent-graph/definition DEPS kemor_base)
kemor_area(agent_graph DIRS agent-graph agent-manager DEPS kemor_agent_graph_definition kemor_util kemor_common kemor_base
  dep::yamlcpp dep::icu dep::xxhash EXCLUDE agent-graph/definition)
