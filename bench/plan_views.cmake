# The Home roadmap and the plan strip on a 10,000-issue store with 50 named
# plans: the roadmap memo (store meta read plus the model), the model alone,
# the roadmap's render with and without a filter, and the plan strip's render.
kavel_add_benchmark(plan_views_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/plan_views_bench.cpp
                    DEPS kavel_ui_roadmap kavel_ui_plans kavel_store kavel_workspace)
