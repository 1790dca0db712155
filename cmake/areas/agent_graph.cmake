# Agent runtime kit: transcript records so far.
kemor_area(agent_graph DIRS agent-graph DEPS kemor_base)
