//! Lays out what a message did as flat arrays that C++ can read in place.

use crate::ffi::{self, Outcome, Slice, Status};
use revm::context::result::{ExecutionResult, HaltReason, ResultAndState};
use revm::primitives::{Address, Log};
use revm::state::Account;

/// Owns everything that the latest `Outcome` points to.
#[derive(Default)]
pub struct Report {
    executed: Option<ResultAndState>,
    text: String,
    logs: Vec<ffi::Log>,
    accounts: Vec<ffi::AccountChange>,
    storage: Vec<ffi::StorageChange>,
}

impl Report {
    pub fn failure(&mut self, status: Status, text: String) -> Outcome {
        self.text = text;
        Outcome { status, output: Slice::of(self.text.as_bytes()), ..Outcome::default() }
    }

    pub fn of(&mut self, executed: ResultAndState) -> Outcome {
        let outcome = match &executed.result {
            ExecutionResult::Success { .. } => self.success(&executed),
            ExecutionResult::Revert { output, .. } => {
                Outcome { status: Status::Revert, output: Slice::of(output), ..Outcome::default() }
            }
            ExecutionResult::Halt { reason: HaltReason::OutOfGas(_), .. } => {
                self.failure(Status::OutOfGas, String::new())
            }
            ExecutionResult::Halt { reason, .. } => {
                self.failure(Status::Failure, reason.to_string())
            }
        };
        self.executed = Some(executed); // moving it leaves its heap buffers where they are
        outcome
    }

    fn success(&mut self, ResultAndState { result, state }: &ResultAndState) -> Outcome {
        self.logs.clear();
        self.logs.extend(result.logs().iter().map(log));
        self.accounts.clear();
        self.storage.clear();
        for (address, account) in state {
            // Only a contract made by this very message can destroy itself: it leaves no trace.
            if account.is_touched() && !account.is_selfdestructed() {
                self.add_changes(address, account);
            }
        }
        Outcome {
            status: Status::Success,
            gas_used: result.tx_gas_used(),
            output: result.output().map(|output| Slice::of(output)).unwrap_or_default(),
            created: result.created_address().unwrap_or_default().into_array(),
            logs: Slice::of(&self.logs),
            accounts: Slice::of(&self.accounts),
            storage: Slice::of(&self.storage),
        }
    }

    fn add_changes(&mut self, address: &Address, account: &Account) {
        let (address, info) = (address.into_array(), &account.info);
        let code = info.code.as_ref().map(|code| Slice::of(code.original_byte_slice()));
        self.accounts.push(ffi::AccountChange {
            address,
            account: ffi::Account {
                balance: info.balance.to_be_bytes(),
                nonce: info.nonce,
                code_hash: info.code_hash.0,
                code: code.unwrap_or_default(),
            },
            created: account.is_created(),
        });
        self.storage.extend(account.changed_storage_slots().map(|(key, slot)| {
            let (key, value) = (key.to_be_bytes(), slot.present_value.to_be_bytes());
            ffi::StorageChange { address, key, value }
        }));
    }
}

fn log(log: &Log) -> ffi::Log {
    ffi::Log {
        address: log.address.into_array(),
        topics: Slice::of(log.topics()),
        data: Slice::of(&log.data.data),
    }
}
