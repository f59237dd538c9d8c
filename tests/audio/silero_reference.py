#!/usr/bin/python3
"""The Silero model's speech probabilities, computed by walking the ONNX
graph as stored (every node in order, each operator written here with numpy
from the operator's definition), so that the program's own forward pass is
checked against the file itself rather than against a second copy of it.

  silero_reference.py MODEL.onnx SAMPLES.f32 [BATCH]

SAMPLES.f32 holds float32 windows of 576 samples (64 of context, then 512),
one after the other, of BATCH streams interleaved (window 0 of every stream,
then window 1 ...). Each stream starts from a zero state and carries its own
state on. Prints one probability per window, in the input's order."""
import sys

import numpy as np
import onnx
from onnx import numpy_helper

WINDOW = 576


def attrs(node):
    return {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}


def conv1d(x, w, b, a):
    stride = a.get("strides", [1])[0]
    pad = a.get("pads", [0, 0])
    assert a.get("group", 1) == 1 and a.get("dilations", [1]) == [1]
    x = np.pad(x, ((0, 0), (0, 0), (pad[0], pad[1])))
    k = w.shape[2]
    out_len = (x.shape[2] - k) // stride + 1
    y = np.zeros((x.shape[0], w.shape[0], out_len), dtype=np.float64)
    for t in range(out_len):
        seg = x[:, :, t * stride:t * stride + k].astype(np.float64)
        y[:, :, t] = np.einsum("bck,ock->bo", seg, w.astype(np.float64))
    if b is not None:
        y += b.astype(np.float64)[None, :, None]
    return y.astype(np.float32)


def sigmoid(v):
    return (1.0 / (1.0 + np.exp(-v.astype(np.float64)))).astype(np.float32)


def lstm(x, w, r, b, h, c, a):
    # Gates in the operator's order: input, output, forget, cell.
    hidden = a["hidden_size"]
    assert a.get("direction", b"forward") in (b"forward", "forward")
    ys = []
    h = h[0].astype(np.float64)
    c = c[0].astype(np.float64)
    w, r = w[0].astype(np.float64), r[0].astype(np.float64)
    bias = b[0].astype(np.float64)
    for t in range(x.shape[0]):
        g = x[t].astype(np.float64) @ w.T + h @ r.T + bias[:4 * hidden] + bias[4 * hidden:]
        i, o, f, z = (g[:, k * hidden:(k + 1) * hidden] for k in range(4))
        c = sigmoid(f).astype(np.float64) * c + sigmoid(i).astype(np.float64) * np.tanh(z)
        h = sigmoid(o).astype(np.float64) * np.tanh(c)
        ys.append(h)
    y = np.stack(ys)[:, None].astype(np.float32)
    return y, h[None].astype(np.float32), c[None].astype(np.float32)


def run_graph(graph, env):
    env = dict(env)
    for init in graph.initializer:
        env[init.name] = numpy_helper.to_array(init)
    for node in graph.node:
        a = attrs(node)
        ins = [env[n] if n else None for n in node.input]
        op = node.op_type
        if op == "Constant":
            out = [numpy_helper.to_array(a["value"])]
        elif op == "Identity":
            out = [ins[0]]
        elif op == "Equal":
            out = [np.equal(ins[0], ins[1])]
        elif op == "Not":
            out = [np.logical_not(ins[0])]
        elif op == "If":
            branch = a["then_branch"] if bool(np.asarray(ins[0]).reshape(-1)[0]) else a["else_branch"]
            out = run_graph(branch, env)
        elif op == "ConstantOfShape":
            value = numpy_helper.to_array(a["value"]) if "value" in a else np.zeros(1, np.float32)
            out = [np.full(tuple(ins[0]), value.reshape(-1)[0], dtype=value.dtype)]
        elif op == "Concat":
            out = [np.concatenate(ins, axis=a["axis"])]
        elif op == "Reshape":
            out = [ins[0].reshape(tuple(int(d) for d in ins[1]))]
        elif op == "Transpose":
            out = [np.transpose(ins[0], a["perm"])]
        elif op == "Slice":
            data, starts, ends = ins[0], ins[1], ins[2]
            axes = ins[3] if len(ins) > 3 and ins[3] is not None else range(len(starts))
            steps = ins[4] if len(ins) > 4 and ins[4] is not None else [1] * len(starts)
            index = [slice(None)] * data.ndim
            for s, e, ax, st in zip(starts, ends, axes, steps):
                dim = data.shape[int(ax)]
                s, e, st = int(s), int(e), int(st)
                if st < 0:
                    s = dim - 1 if s >= dim else (s + dim if s < 0 else s)
                    e = None if e < -dim else (e + dim if e < 0 else e)
                index[int(ax)] = slice(s, e, st)
            out = [data[tuple(index)]]
        elif op == "Cast":
            out = [ins[0].astype(onnx.helper.tensor_dtype_to_np_dtype(a["to"]))
                   if hasattr(onnx.helper, "tensor_dtype_to_np_dtype")
                   else ins[0].astype(onnx.mapping.TENSOR_TYPE_TO_NP_TYPE[a["to"]])]
        elif op == "Pad":
            assert a.get("mode", b"constant") in (b"reflect", "reflect")
            p = [int(v) for v in ins[1]]
            n = len(p) // 2
            out = [np.pad(ins[0], [(p[i], p[i + n]) for i in range(n)], mode="reflect")]
        elif op == "Unsqueeze":
            x = ins[0]
            for ax in sorted(int(v) for v in ins[1]):
                x = np.expand_dims(x, ax if ax >= 0 else x.ndim + 1 + ax)
            out = [x]
        elif op == "Squeeze":
            out = [np.squeeze(ins[0], axis=tuple(int(v) for v in ins[1]))]
        elif op == "Conv":
            out = [conv1d(ins[0], ins[1], ins[2] if len(ins) > 2 else None, a)]
        elif op == "Pow":
            out = [np.power(ins[0], ins[1]).astype(ins[0].dtype)]
        elif op == "Add":
            out = [ins[0] + ins[1]]
        elif op == "Sqrt":
            out = [np.sqrt(ins[0])]
        elif op == "Relu":
            out = [np.maximum(ins[0], 0)]
        elif op == "Sigmoid":
            out = [sigmoid(ins[0])]
        elif op == "Shape":
            out = [np.array(ins[0].shape, dtype=np.int64)]
        elif op == "Size":
            out = [np.array(ins[0].size, dtype=np.int64)]
        elif op == "Gather":
            out = [np.take(ins[0], ins[1], axis=a.get("axis", 0))]
        elif op == "ReduceMean":
            out = [np.mean(ins[0], axis=tuple(a["axes"]), keepdims=bool(a.get("keepdims", 1)))]
        elif op == "LSTM":
            out = list(lstm(ins[0], ins[1], ins[2], ins[3], ins[5], ins[6], a))
        else:
            raise SystemExit(f"operator {op} is not known here")
        for name, value in zip(node.output, out):
            if name:
                env[name] = value
    return [env[o.name] for o in graph.output]


def main():
    model = onnx.load(sys.argv[1])
    windows = np.fromfile(sys.argv[2], dtype=np.float32).reshape(-1, WINDOW)
    batch = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    assert len(windows) % batch == 0
    state = np.zeros((2, batch, 128), dtype=np.float32)
    for step in range(len(windows) // batch):
        x = windows[step * batch:(step + 1) * batch]
        prob, state = run_graph(model.graph, {"input": x, "state": state, "sr": np.array(16000, dtype=np.int64)})
        for p in prob.reshape(-1):
            print(f"{float(p):.9g}")


if __name__ == "__main__":
    main()
