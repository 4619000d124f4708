// The Matrix namespace: the class-based gl-matrix API (each class extends
// Float32Array) and its Euler angle order.
export { ANGLE_ORDER } from "gl-matrix/common";
export { Mat2 } from "gl-matrix/mat2";
export { Mat2d } from "gl-matrix/mat2d";
export { Mat3 } from "gl-matrix/mat3";
export { Mat4 } from "gl-matrix/mat4";
export { Quat } from "gl-matrix/quat";
export { Quat2 } from "gl-matrix/quat2";
export { Vec2 } from "gl-matrix/vec2";
export { Vec3 } from "gl-matrix/vec3";
export { Vec4 } from "gl-matrix/vec4";
