//! Executes one message with revm over a state that the caller owns. `evm.h` is the interface.

mod ffi;
mod host;
mod report;

use ffi::{Message, Outcome, Slice, Status, Word};
use host::HostState;
use report::Report;
use revm::context::TxEnv;
use revm::context::result::{EVMError, InvalidTransaction};
use revm::handler::{MainnetContext, MainnetEvm};
use revm::primitives::{Bytes, TxKind, U256, keccak256};
use revm::{Context, ExecuteEvm, MainBuilder, MainContext};
use std::panic::{AssertUnwindSafe, catch_unwind};

pub struct Engine {
    host: ffi::Host,
    evm: MainnetEvm<MainnetContext<HostState>>,
    report: Report,
}

impl Engine {
    fn new(host: ffi::Host) -> Self {
        let context = Context::mainnet().with_db(HostState::new(host)).modify_cfg_chained(|cfg| {
            // Any address may send, without a key, a nonce or a cap on its gas.
            cfg.disable_eip3607 = true;
            cfg.disable_nonce_check = true;
            cfg.disable_block_gas_limit = true;
            cfg.tx_gas_limit_cap = Some(u64::MAX);
            cfg.disable_fee_charge = true;
        });
        Self { host, evm: context.build_mainnet(), report: Report::default() }
    }

    fn execute(&mut self, message: &Message) -> Outcome {
        self.evm.ctx.cfg.chain_id = message.chain_id;
        self.evm.ctx.block.number = U256::from(message.block_number);
        self.evm.ctx.block.timestamp = U256::from(message.timestamp);
        let transaction = TxEnv {
            caller: message.from.into(),
            kind: message.to.map_or(TxKind::Create, |to| TxKind::Call(to.into())),
            value: U256::from_be_bytes(message.value),
            // SAFETY: the caller keeps the message alive during the call.
            data: Bytes::copy_from_slice(unsafe { message.data.items() }),
            gas_limit: message.gas_limit,
            gas_price: U256::from_be_bytes(message.gas_price).saturating_to(),
            chain_id: Some(message.chain_id),
            ..TxEnv::default()
        };
        match self.evm.transact(transaction) {
            Ok(executed) => self.report.of(executed),
            Err(error) => self.report.failure(status_of(&error), error.to_string()),
        }
    }
}

fn status_of(error: &EVMError<host::HostFailure>) -> Status {
    match error {
        EVMError::Database(_) => Status::HostFailure,
        EVMError::Transaction(
            InvalidTransaction::CallGasCostMoreThanGasLimit { .. }
            | InvalidTransaction::GasFloorMoreThanGasLimit { .. },
        ) => Status::OutOfGas,
        _ => Status::Failure,
    }
}

/// None, which C++ sees as null, if the engine could not be made: a panic must not unwind into C++.
#[unsafe(no_mangle)]
extern "C" fn vorn_evm_new(host: ffi::Host) -> Option<Box<Engine>> {
    catch_unwind(|| Box::new(Engine::new(host))).ok()
}

#[unsafe(no_mangle)]
extern "C" fn vorn_evm_free(_engine: Box<Engine>) {}

#[unsafe(no_mangle)]
extern "C" fn vorn_evm_execute(engine: &mut Engine, message: &Message, outcome: &mut Outcome) {
    *outcome = catch_unwind(AssertUnwindSafe(|| engine.execute(message))).unwrap_or_else(|_| {
        *engine = Engine::new(engine.host); // its journal may be half written
        engine.report.failure(Status::Failure, "internal error in the EVM".into())
    });
}

#[unsafe(no_mangle)]
extern "C" fn vorn_evm_keccak(data: Slice<u8>, hash: &mut Word) {
    // SAFETY: the caller keeps the data alive during the call.
    *hash = keccak256(unsafe { data.items() }).0;
}
