// The Matrix namespace: the class-based gl-matrix API (each class extends
// Float32Array) and its Euler angle order. Replaces gl-matrix's own index,
// which exports more than scripts see.
export { ANGLE_ORDER } from "./common.js";
export { Mat2 } from "./mat2.js";
export { Mat2d } from "./mat2d.js";
export { Mat3 } from "./mat3.js";
export { Mat4 } from "./mat4.js";
export { Quat } from "./quat.js";
export { Quat2 } from "./quat2.js";
export { Vec2 } from "./vec2.js";
export { Vec3 } from "./vec3.js";
export { Vec4 } from "./vec4.js";
