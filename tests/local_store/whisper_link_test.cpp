// whisper.cpp and ggml are built and linked into the tree: a ggml tensor
// computes on the CPU back-end, and whisper refuses a missing model file
// without crashing.
#include <gtest/gtest.h>

#include <string>

#include "ggml-cpu.h"
#include "ggml.h"
#include "whisper.h"

TEST(WhisperLink, GgmlAddsOnTheCpu) {
  ggml_init_params params{16 * 1024 * 1024, nullptr, false};
  ggml_context* ctx = ggml_init(params);
  ASSERT_NE(ctx, nullptr);
  ggml_tensor* a = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 4);
  ggml_tensor* b = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 4);
  for (int i = 0; i < 4; ++i) {
    ggml_set_f32_1d(a, i, float(i));
    ggml_set_f32_1d(b, i, 10.0f);
  }
  ggml_tensor* sum = ggml_add(ctx, a, b);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, sum);
  ASSERT_EQ(ggml_graph_compute_with_ctx(ctx, graph, 2), GGML_STATUS_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(ggml_get_f32_1d(sum, i), 10.0f + float(i));
  ggml_free(ctx);
}

TEST(WhisperLink, MissingModelIsRefused) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  EXPECT_NE(std::string(whisper_print_system_info()), "");
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  EXPECT_EQ(whisper_init_from_file_with_params("/nonexistent/model.bin", cparams), nullptr);
}
